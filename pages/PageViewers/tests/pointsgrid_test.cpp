// The points grid page against the fake container (objects whose storages hand out real data
// templates), the recording editor fake registered under both control classes, and the per-user
// registry of a fresh home.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QGuiApplication>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ArvRegistry/ArvRegistry.h"
#include "TreeDesk/TreeDesk.h"
#include "hrcheck.h"
#include "pagecheck.h"
#include "pagefixture.h"
#include "collroute.h"
#include "pointsgrid.h"
#include "routetrs.h"
#include "trsmodels.h"
#include "qxcont/objcont.h"
#include "pointsgridform.h"
#include "qx/com.h"
#include "qx/commalocale.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/fakes/rigeditor.h"
#include "qx/oleauto.h"
#include "qx/screenshot.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxbasecf/objref.h"
#include "qxcollectors/collectors.h"
#include "qxcollectors/portabledev.h"
#include "qxdatcls/templates_transducer.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"
#include "qxdatcls/templates_devices.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxfwui/msgbox.h"
#include "qxfwui/dragdrop.h"
#include "routenames.h"
#include <QKeyEvent>
#include <QPointer>

namespace pointsgridtest {

using namespace pageviewers;
using pvtest::refTable;

// The name is copied out of the BSTR, which is freed when b goes.
std::u16string nameOf(IDescription* d) {
  qx::Bstr b;
  EXPECT_EQ(d->get_Name(b.put()), S_OK);
  return std::u16string(b.view());
}

// The user data ties a grid point to its container objects. cb goes in as the buffer size and
// comes back as the length; 128 bytes hold the longest record used, three OBJIDs of 20 bytes. A
// read that does not answer S_OK gives an empty vector.
std::vector<BYTE> userDataOf(IPoint* p) {
  BYTE buf[128];
  ULONG cb = sizeof(buf);
  if (p->GetUserData(buf, &cb) != S_OK) return {};
  return std::vector<BYTE>(buf, buf + cb);
}

// The same for a parameter, whose record has one OBJID slot per channel, 40 bytes together.
std::vector<BYTE> userDataOf(IParameter* p) {
  BYTE buf[128];
  ULONG cb = sizeof(buf);
  if (p->GetUserData(buf, &cb) != S_OK) return {};
  return std::vector<BYTE>(buf, buf + cb);
}

// Lays the OBJIDs end to end as raw bytes, the form the page keeps in user data: one id gives 20
// bytes, two give 40, three give 60.
std::vector<BYTE> bytesOf(std::initializer_list<OBJID> ids) {
  std::vector<BYTE> out;
  for (const OBJID& id : ids) {
    const BYTE* b = reinterpret_cast<const BYTE*>(&id);
    out.insert(out.end(), b, b + sizeof(OBJID));
  }
  return out;
}

class PointsGridTest : public pvtest::PageTest {
 protected:
  // The templates and the registry object are real components, so their libraries are registered
  // once before the first test of the suite.
  static void SetUpTestSuite() {
    ASSERT_EQ(pvtest::registerGridLibraries(), 0);
  }
  void SetUp() override {
    PageTest::SetUp();
    // The tables stand in for the reference data and are handed out through the container's global
    // object, where the page looks them up.
    container->setGlobal(CLSID_RefData, refData.get());
    refData->setTable(REFDATA_UNIT_GROUP_TYPES, refTable({{22, u"Velocity"}, {21, u"Acceleration"}}, true).get());
    refData->setTable(REFDATA_AVERAGE_TYPES, refTable({{1, u"Linear"}, {3, u"Peak hold"}}, false).get());
    refData->setTable(REFDATA_AVERAGE_SYNC_TYPES, refTable({{1, u"Internal"}, {2, u"External"}}, false).get());
    refData->setTable(REFDATA_WINDOW_TYPES, refTable({{1, u"Rectangular"}, {2, u"Hanning"}}, false).get());
    // Failed checks of the page end up here instead of in front of a user: the text is kept for
    // reported(), and the answer is whatever decision holds at that moment. The lambda captures
    // the fixture, so TearDown must take it out again.
    SetHrCheckPolicy([this](const std::u16string& t) {
      reports.push_back(qx::toUtf8(t));
      return decision;
    });
    SetHrCheckLog([](const std::u16string&) {});
    // The default tree is machine M1, its model and one element model E1, both models with the
    // general device kind. Tests hang their points below elem.
    machine = container->add(container->root(), u"M1", CLSID_MachineNode);
    model = add(machine, u"Model", CLSID_MachineModelNode);
    modelTemplate(model, kDeviceGeneral);
    elem = elemModel(model, u"E1", kDeviceGeneral);
  }
  void TearDown() override {
    // The page goes first, while the container and the check policy it may still use on its way
    // out are alive. The policies are cleared next because one of them points into this fixture.
    page.reset();
    SetHrCheckPolicy({});
    SetHrCheckLog({});
    PageTest::TearDown();
  }

  // ---- container fixtures ----
  OBJID add(const OBJID& parent, const char16_t* name, const CLSID& clsid, DWORD flags = F_OBJ_CREATED) {
    // Adds the object and gives it a storage of its own. The storages map keeps a reference, so a
    // test can put templates in before loading and look at them after a save.
    const OBJID id = container->add(parent, name, clsid, flags);
    auto s = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    container->setInstance(id, static_cast<IDataStorage*>(s.get()));
    storages[id] = s;
    return id;
  }
  // Creates a real template object and places it in the object's storage under its interface id,
  // replacing one that is already there. The raw pointer returned stays valid as long as the
  // storage holds the template.
  template <class T>
  T* templ(const OBJID& id, const CLSID& clsid, REFIID iid) {
    qx::ComPtr<T> t;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, t.put_void()), S_OK);
    if (!t) return nullptr;
    storages[id]->templates[iid] = qx::ComPtr<IUnknown>(static_cast<IUnknown*>(t.get()));
    return t.get();
  }
  // The device kind of a model sits in data_source; DetectDeviceType is tested against this value.
  IModelTemplate* modelTemplate(const OBJID& id, LONG device, const char16_t* comment = u"") {
    IModelTemplate* t = templ<IModelTemplate>(id, CLSID_ModelTemplate, IID_IModelTemplate);
    t->GetPtr()->data_source = device;
    t->SetComment(comment);
    return t;
  }
  // An element model carries a model template of its own, so an element can have another device
  // kind than the model above it. The flags let a test make it read-only.
  OBJID elemModel(const OBJID& parent, const char16_t* name, LONG device, DWORD flags = F_OBJ_CREATED) {
    const OBJID id = add(parent, name, CLSID_ElemModelNode, flags);
    modelTemplate(id, device, u"element comment");
    return id;
  }
  // A point with its setting (direction, code "<name>c", comment) and, unless `number` is -2,
  // its link with the number.
  OBJID point(const OBJID& parent, const char16_t* name, LONG direction = 9, LONG number = -1) {
    const OBJID id = add(parent, name, CLSID_PointNode);
    IPointTemplate* t = templ<IPointTemplate>(id, CLSID_PointTemplate, IID_IPointTemplate);
    t->GetPtr()->direction_type_id = direction;
    t->SetTextCode((std::u16string(name) + u"c").c_str());
    t->SetComment(u"point comment");
    // A number of -1 lets the grid number the point by its place in the element; -2 leaves out the
    // link template, and such a point shows the number 0.
    if (number != -2) templ<IPtLinkTemplate>(id, CLSID_PtLinkTemplate, IID_IPtLinkTemplate)->GetPtr()->point_number = number;
    return id;
  }
  // Returns the stored record itself, so a test can alter fields after creation and before the
  // page loads. The values are all different from zero to make an unset grid cell stand out.
  WAVEREC_tag* wave(const OBJID& parent, OBJID* id = nullptr) {
    const OBJID w = add(parent, u"Wave", CLSID_RetentionWave);
    if (id) *id = w;
    WAVEREC_tag* r = templ<IWaveTemplate>(w, CLSID_WaveTemplate, IID_IWaveTemplate)->GetPtr();
    r->unit_type_id = 102;
    r->samples = 8192;
    r->high_frequency = 1000;
    r->average_type_id = 1;
    r->average_number = 4;
    r->average_sync_type_id = 2;
    return r;
  }
  // One builder for the three classes that use the spectrum record: the bands set of a waveform, a
  // spectrum and an envelope spectrum. Marking the record as an envelope is left to the test.
  SPECTRUMREC_tag* spectrum(const OBJID& parent, const CLSID& clsid, const char16_t* name, OBJID* id = nullptr) {
    const OBJID s = add(parent, name, clsid);
    if (id) *id = s;
    SPECTRUMREC_tag* r = templ<ISpectrumTemplate>(s, CLSID_SpectrumTemplate, IID_ISpectrumTemplate)->GetPtr();
    r->unit_type_id = 101;
    r->high_frequency = 2000;
    r->low_frequency = 10;
    r->lines = 1600;
    r->window_type_id = 2;
    // The fraction is there on purpose: the grid shows whole per cents, and 66 proves that the
    // value is truncated and not rounded to 67.
    r->overlap_value = 66.6f;
    r->average_type_id = 3;
    r->average_number = 8;
    r->average_sync_type_id = 1;
    return r;
  }
  // A calculated band with its stored type number, limits and centre. The centre is a text, either
  // a frequency such as "100" or a multiple of a rotation such as "$2*N1", which the page has to
  // parse.
  OBJID band(const OBJID& parent, const char16_t* name, LONG type, float low, float high, const char16_t* central,
             ULONG attributes = 0) {
    const OBJID b = add(parent, name, CLSID_CalcBand);
    IParamTemplate* t = templ<IParamTemplate>(b, CLSID_ParamTemplate, IID_IParamTemplate);
    PARAMREC_tag* r = t->GetPtr();
    r->Attributes = attributes;
    r->unit_type_id = 102;
    r->band_type_id = type;
    r->band_low_range = low;
    r->band_high_range = high;
    t->SetBandCentralFrequency(central);
    t->SetComment(u"band comment");
    return b;
  }
  OBJID parameter(const OBJID& parent, LONG unit) {
    const OBJID p = add(parent, u"Parameter", CLSID_RetentionParam);
    templ<IParamTemplate>(p, CLSID_ParamTemplate, IID_IParamTemplate)->GetPtr()->unit_type_id = unit;
    return p;
  }
  // Returns the record of a set-point region below a band. Its levels count only when the matching
  // bit in Flags is set, so tests fill both.
  PARAMREGIONREC_tag* region(const OBJID& parent, const CLSID& clsid) {
    const OBJID r = add(parent, u"Region", clsid);
    return templ<IParamRegionTemplate>(r, CLSID_ParamRegionTemplate, IID_IParamRegionTemplate)->GetPtr();
  }
  // Name and template agree. The page reads rotation numbers out of names such as "N3".
  OBJID variable(const OBJID& parent, const char16_t* name) {
    const OBJID v = add(parent, name, CLSID_ModelVariableNode);
    templ<IModelVariableTemplate>(v, CLSID_ModelVariableTemplate, IID_IModelVariableTemplate)->SetName(name);
    return v;
  }

  // ---- the page ----
  TPointsGrid* open(const OBJID& id, const CLSID& row = CLSID_ElemPointsEditor) {
    // The old page is destroyed before the new one is created, so the two never hold the container
    // at the same time. This function binds without showing, which leaves the grid unloaded.
    page.reset();
    page.emplace(row);
    EXPECT_EQ(page->eo()->BindToObject(container.get(), &id, 0), S_OK);
    return grid();
  }
  // Binding followed by F_EO_SHOW, which is what loads the structure into the grid. The result can
  // have no form when loading was stopped.
  TPointsGrid* show(const OBJID& id, const CLSID& row = CLSID_ElemPointsEditor) {
    open(id, row);
    EXPECT_EQ(page->eo()->Command(F_EO_SHOW), S_OK);
    return grid();
  }
  // Needs an open page. The cast covers the route editor as well, whose page is a points grid too.
  TPointsGrid* grid() const { return dynamic_cast<TPointsGrid*>(page->page); }
  // The element array of the shown grid, or a null pointer when the page has no form. elementCount
  // relies on that and answers 0 after a failed load, whereas elementAt needs a loaded grid.
  qx::ComPtr<IElementArray> elements() {
    qx::ComPtr<IElementArray> e;
    if (grid()->GridForm()) {
      EXPECT_EQ(grid()->GridForm()->get_grid()->GetElementsArray(e.put()), S_OK);
    }
    return e;
  }
  LONG elementCount() {
    LONG n = 0;
    if (auto e = elements()) e->GetSize(&n);
    return n;
  }
  qx::ComPtr<IElement> elementAt(LONG i) {
    qx::ComPtr<IElement> e;
    EXPECT_EQ(elements()->GetAt(i, e.put()), S_OK);
    return e;
  }
  // Counts afresh from the grid at each call, so it also sees rows that a test or the page has
  // added or deleted since the load.
  LONG pointCount(LONG e) {
    qx::ComPtr<IPointArray> pts;
    LONG n = 0;
    if (SUCCEEDED(elementAt(e)->GetPoints(pts.put()))) pts->GetSize(&n);
    return n;
  }
  qx::ComPtr<IPoint> pointAt(LONG e, LONG p) {
    qx::ComPtr<IPointArray> pts;
    qx::ComPtr<IPoint> pt;
    EXPECT_EQ(elementAt(e)->GetPoints(pts.put()), S_OK);
    EXPECT_EQ(pts->GetAt(p, pt.put()), S_OK);
    return pt;
  }
  // Control() hands out the parameter rows of a point; a point without any gives 0 here.
  LONG paramCount(LONG e, LONG p) {
    qx::ComPtr<IParameterArray> c;
    LONG n = 0;
    if (SUCCEEDED(pointAt(e, p)->Control(c.put()))) c->GetSize(&n);
    return n;
  }
  qx::ComPtr<IParameter> paramAt(LONG e, LONG p, LONG k) {
    qx::ComPtr<IParameterArray> c;
    qx::ComPtr<IParameter> par;
    EXPECT_EQ(pointAt(e, p)->Control(c.put()), S_OK);
    EXPECT_EQ(c->GetAt(k, par.put()), S_OK);
    return par;
  }
  qx::ComPtr<ISignal> signalOf(LONG e, LONG p) {
    qx::ComPtr<ISignal> s;
    EXPECT_EQ(pointAt(e, p)->Signal(s.put()), S_OK);
    return s;
  }
  // Looks for a part of the text in the failed checks collected so far. Tests that go through
  // several cases clear reports between them.
  bool reported(const std::string& part) const {
    for (const auto& r : reports)
      if (r.find(part) != std::string::npos) return true;
    return false;
  }

  // The fake editor classes; a suite of the real control lets them go.
  std::optional<qx::fakes::RigEditorClasses> classes{std::in_place};
  qx::ComPtr<qx::fakes::FakeRefData> refData = qx::fakes::FakeRefData::create();
  // OBJID has no ordering of its own that std::map could use, so the library's comparison is
  // wrapped.
  struct ObjidLess {
    bool operator()(const OBJID& a, const OBJID& b) const { return qx::objidLess(a, b); }
  };
  std::map<OBJID, qx::ComPtr<qx::fakes::FakeTemplateStorage>, ObjidLess> storages;
  // An optional, so that the page can be destroyed in the middle of a test or ahead of the
  // container.
  std::optional<pvtest::PageRef> page;
  std::vector<std::string> reports;
  // Read at the time of a failure, so a test can switch from going on to stopping halfway through.
  HrDecision decision = HrDecision::GoOn;
  OBJID machine;
  OBJID model;
  OBJID elem;
};

// ---- the page object ----

TEST_F(PointsGridTest, ClassTableRowsAndConstruction) {
  // One expected row of the class table. served is compared in order, as the list of node classes
  // the page is offered for.
  struct Row {
    GUID clsid;
    const char16_t* text;
    const char16_t* icon;
    const CATID* kind;
    DWORD nameId;
    std::vector<GUID> served;
    DWORD priority;
  };
  const Row rows[] = {
      {CLSID_PointPropViewerPG, u"QX-Standard, ActiveX viewer for point properties", u",ICON_TEXTPAGE1",
       &CATID_QxPageViewer, 2150, {CLSID_PointNode, CLSID_MultiChanelPointNode}, 5000},
      {CLSID_ElemPointsViewer, u"QX-Standard, ActiveX viewer for machine element points", u",ICON_POINTNODE",
       &CATID_QxPageViewer, 2151, {CLSID_ElemModelNode, CLSID_MachineNode, CLSID_MachineModelNode}, 1300},
      {CLSID_ElemPointsEditor, u"QX-Standard, ActiveX editor for machine element points", u",ICON_POINTNODE",
       &CATID_QxPageEditor, 2151,
       {CLSID_PointNode, CLSID_MultiChanelPointNode, CLSID_ElemModelNode, CLSID_MachineNode, CLSID_MachineModelNode},
       1300},
  };
  for (const Row& r : rows) {
    const tagFactoryData* found = nullptr;
    // The row is looked up by class, not by position, so the order of the table is left free.
    for (size_t i = 0; i < kPageClassTableSize; ++i)
      if (*kPageClassTable[i].pClsid == r.clsid) found = &kPageClassTable[i];
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::u16string(found->pszDescription), r.text);
    EXPECT_EQ(std::u16string(found->pszIcon), r.icon);
    EXPECT_EQ(std::u16string(found->pszThreadingModel), u"Both");
    EXPECT_EQ(*found->ppCategories[0], CATID_ARV_Viewer);
    EXPECT_EQ(*found->ppCategories[1], *r.kind);
    // The category list ends with a null pointer after two entries: the general viewer category
    // and the one that tells a viewer from an editor.
    EXPECT_EQ(found->ppCategories[2], nullptr);
    EXPECT_EQ(found->dwLocaleNameId, r.nameId);
    std::vector<GUID> served;
    for (const GUID* const* s = found->ppServedClasses; *s; ++s) served.push_back(**s);
    EXPECT_EQ(served, r.served);
    EXPECT_EQ(found->dwViewerGroupNumber, 1u);
    EXPECT_EQ(found->dwViewerPriority, r.priority);

    // A page made from any of the three rows starts the same before it is bound: no storage
    // opened, device kind and edit mode 0, and a callback that reports no change.
    pvtest::PageRef ref(r.clsid);
    auto* g = dynamic_cast<TPointsGrid*>(ref.page);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->PageClass(), CLSID_ElemPointsEditor);  // whichever row made it
    EXPECT_FALSE(g->OpensStorage());
    EXPECT_EQ(g->DeviceType(), 0);
    EXPECT_EQ(g->EditMode(), 0u);
    ASSERT_NE(g->Callback(), nullptr);
    EXPECT_FALSE(g->Callback()->GetChanged());
  }
}

// States 2 to 8 mean an edit and set the flag; 1 and 100 leave it. State 2 alone is answered with
// S_OK, the others with S_FALSE.
TEST_F(PointsGridTest, CallbackStatesSetTheChangedFlag) {
  for (ULONG state : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 100u}) {
    SCOPED_TRACE(state);
    auto cb = qx::makeObject<ME_callback_obj>();
    // The object given with a state is lent for the call: the callback leaves its references.
    auto given = qx::makeObject<qx::fakes::FakeNameIDArray>(std::make_shared<qx::fakes::RigEditorLog>(), "x");
    EXPECT_EQ(cb->StateChanged(state, given.get()), state == 2 ? S_OK : S_FALSE);
    // AddRef answers 2 when the test holds the one other reference. A callback that kept the
    // object would make it 3, and one that released it would have destroyed it.
    EXPECT_EQ(given->AddRef(), 2u);
    given->Release();
    EXPECT_EQ(cb->GetChanged() != FALSE, state >= 2 && state <= 8);
    EXPECT_EQ(cb->SetChanged(FALSE), S_OK);
    EXPECT_FALSE(cb->GetChanged());
    // The object is optional: the answer depends on the state and not on what comes with it.
    EXPECT_EQ(cb->StateChanged(state, nullptr), state == 2 ? S_OK : S_FALSE);
  }
}

// Checks the text forms of a centre both ways. "1,5" reads as 1, since the comma ends the number;
// blanks may stand around the parts of "$2.5*N3"; a rotation without a number, or with a letter
// other than N, is no centre at all.
TEST_F(PointsGridTest, TextsReadAsTheCLibraryScansThem) {
  // In the C locale whatever the desktop's is: the texts are stored and read by the collectors.
  const qx::test::CommaLocale comma;
  EXPECT_EQ(FormatCentralFrequency(E_CENTRAL_FREQ_HZ, 66.5f, 0), u"66.5");
  EXPECT_EQ(FormatCentralFrequency(E_CENTRAL_FREQ_ROTOR, 2.5f, 3), u"$2.5*N3");
  struct Case {
    const char16_t* text;
    int kind;
    float value;
    ULONG rotation;
  };
  const Case cases[] = {
      {u"100", E_CENTRAL_FREQ_HZ, 100, 0},      {u" 66.6", E_CENTRAL_FREQ_HZ, 66.6f, 0},
      {u"1,5", E_CENTRAL_FREQ_HZ, 1, 0},        {u"$2*N1", E_CENTRAL_FREQ_ROTOR, 2, 1},
      {u" $ 2.5 * N 3", E_CENTRAL_FREQ_ROTOR, 2.5f, 3}, {u"$2*X1", 0, 0, 0},
      {u"$2", 0, 0, 0},                         {u"", 0, 0, 0},
      {u"abc", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::toUtf8(c.text));
    // Both outputs start at zero, so the refused texts also show that nothing was left behind in
    // them.
    float v = 0;
    ULONG n = 0;
    EXPECT_EQ(ParseCentralFrequency(c.text, &v, &n), c.kind);
    EXPECT_FLOAT_EQ(v, c.value);
    EXPECT_EQ(n, c.rotation);
  }
  struct Name {
    const char16_t* text;
    bool ok;
    ULONG number;
  };
  // A rotation name is a capital N with a number. What follows the digits is ignored, so "N12x"
  // gives 12, while "n1", "N" and "Speed" are no rotations.
  for (const Name& c : {Name{u"N1", true, 1}, Name{u" N 3", true, 3}, Name{u"N12x", true, 12}, Name{u"Speed", false, 0},
                        Name{u"N", false, 0}, Name{u"n1", false, 0}}) {
    ULONG k = 0;
    EXPECT_EQ(ParseRotationName(c.text, &k), c.ok) << qx::toUtf8(c.text);
    EXPECT_EQ(k, c.number) << qx::toUtf8(c.text);
  }
}

// The device kind comes from the nearest model for elements, points and machines, and from the
// collector class for devices and the routes below them. Only an element model without the
// read-only flag can be edited.
TEST_F(PointsGridTest, EditModeAndDeviceTypeByShownObject) {
  const OBJID lockedElem = elemModel(model, u"Locked", 4, F_OBJ_CREATED | kElemReadOnlyFlag);
  const OBJID elem45 = elemModel(model, u"E45", 4);
  const OBJID pointInElem = point(elem45, u"P");
  // Machines and collectors are added without a storage; their kind follows from their children or
  // their class.
  const OBJID bare = container->add(container->root(), u"Bare", CLSID_MachineNode);
  const OBJID machine3 = container->add(container->root(), u"M3", CLSID_MachineNode);
  modelTemplate(add(machine3, u"Model3", CLSID_MachineModelNode), 3);
  const OBJID looseModel = add(container->root(), u"Model5", CLSID_MachineModelNode);
  modelTemplate(looseModel, 5);
  const OBJID pointOfMachine = point(machine, u"Loose");
  const OBJID pcx45 = container->add(container->root(), u"PCX45", CLSID_CollectorPCX45);
  const OBJID pcx25 = container->add(container->root(), u"PCX25", CLSID_CollectorPCX25);
  const OBJID drk210 = container->add(container->root(), u"D210", CLSID_CollectorDRK210);
  const OBJID drk220 = container->add(container->root(), u"D220", CLSID_CollectorDRK220);
  const OBJID drk740 = container->add(container->root(), u"D740", CLSID_CollectorDRK740);
  const OBJID route45 = container->add(pcx45, u"Route", CLSID_RouteNode);
  const OBJID routeAlone = container->add(container->root(), u"Route", CLSID_RouteNode);
  const OBJID plant = container->add(container->root(), u"Plant", CLSID_PlantNode);
  // device is -1 for a machine that has no model and 0 where no kind can be told. notFound marks
  // the one case that is also reported as a failed check, a class the page does not serve.
  struct Case {
    const char* what;
    OBJID id;
    bool readOnly;
    LONG device;
    bool notFound;
  };
  const Case cases[] = {
      {"element model", elem45, false, 4, false},
      {"locked element model", lockedElem, true, 4, false},
      {"point of an element", pointInElem, true, 4, false},
      {"point below a machine only", pointOfMachine, true, 2, false},
      {"machine without model", bare, true, -1, false},
      {"machine with model", machine3, true, 3, false},
      {"model", looseModel, true, 5, false},
      {"PCX45", pcx45, true, 4, false},
      {"PCX25", pcx25, true, 3, false},
      {"DRK-210", drk210, true, 9, false},
      {"DRK-220", drk220, true, 10, false},
      {"DRK-740", drk740, true, 11, false},
      {"route below a PCX45", route45, true, 4, false},
      {"route without collector", routeAlone, true, 0, false},
      {"other class", plant, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    // The page is bound but not shown, and the detection is called by hand, so no grid is built
    // for the fifteen objects.
    TPointsGrid* g = open(c.id);
    g->DetectDeviceType();
    EXPECT_EQ(g->DeviceType(), c.device);
    EXPECT_EQ(g->IsReadOnly(), c.readOnly);
    EXPECT_EQ(reported("kHrFileNotFound"), c.notFound);
  }
}

// ---- loading the page ----

TEST_F(PointsGridTest, ShowBuildsTheGridAndWarnsOnceWhenTicked) {
  point(elem, u"A");
  // The clipboard gets a known text before the load; finding it again afterwards proves that
  // filling the grid does not use up the user's clipboard.
  QGuiApplication::clipboard()->setText(QStringLiteral("the user's text"));
  int answer = IDOK;
  // The answer is captured by reference, so the later assignments change what the next box
  // returns.
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o);
    return answer;
  });
  TPointsGrid* g = show(elem);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("the user's text"));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  ASSERT_NE(g->GridForm(), nullptr);
  EXPECT_EQ(g->PageForm(), g->GridForm());
  EXPECT_EQ(g->DeviceType(), kDeviceGeneral);
  EXPECT_FALSE(g->IsReadOnly());
  // An editable page counts as modified as soon as it is shown, so that an OK reaches SaveData.
  // Whether the user edited anything is told by the callback's flag, which is still clear.
  EXPECT_TRUE(g->Modified());
  EXPECT_FALSE(g->Callback()->GetChanged());
  ASSERT_EQ(elementCount(), 1);
  EXPECT_EQ(nameOf(elementAt(0).get()), u"E1");
  EXPECT_EQ(pointCount(0), 1);
  auto warnings = boxesWithText(u"inspection data loss");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].caption, u"Measurement Points");
  EXPECT_EQ(warnings[0].icon, qx::ui::MessageBoxIcon::Information);
  EXPECT_FALSE(warnings[0].checkBoxText.empty());

  // A second show builds the form and the editor anew; the box is ticked this time.
  const size_t editors = classes->created().size();
  // The box reports its tick as an amount added to the button's code.
  answer = IDOK + LMB_TELLCHECKED;
  EXPECT_EQ(page->eo()->Command(F_EO_SHOW), S_OK);
  // The fake records each editor it creates, so one more entry means that the second show did not
  // reuse the old control.
  EXPECT_EQ(classes->created().size(), editors + 1);
  EXPECT_EQ(elementCount(), 1);
  EXPECT_EQ(boxesWithText(u"inspection data loss").size(), 2u);

  // Ticked once: never again, also for a new page.
  answer = IDOK;
  // A new page object, so the silence can only come from what was stored for the user, not from a
  // flag in the old page.
  show(elem);
  EXPECT_EQ(boxesWithText(u"inspection data loss").size(), 2u);
  qx::ComPtr<IArvRegistry> reg;
  ASSERT_EQ(CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_IArvRegistry, reg.put_void()), S_OK);
  ASSERT_EQ(reg->OpenCurrentUser(), S_OK);
  qx::ComPtr<IArvRegistry> key;
  ASSERT_EQ(reg->OpenKey(kEditorWarningsKey, KEY_READ, FALSE, key.put()), S_OK);
  // The tick is kept as the value 1 under the warnings key of the user's registry.
  DWORD value = 0;
  EXPECT_EQ(key->GetDWORD(kPointEditorEnterValue, &value), S_OK);
  EXPECT_EQ(value, 1u);
}

// The three objects are read-only for different reasons: the element by its flag, the model and
// the machine by their class. The warning is about edits, so none of them may show it.
TEST_F(PointsGridTest, ReadOnlyPagesShowNoWarning) {
  const OBJID locked = elemModel(model, u"Locked", 2, F_OBJ_CREATED | kElemReadOnlyFlag);
  point(locked, u"A");
  for (const OBJID& id : {locked, model, machine}) {
    TPointsGrid* g = show(id, CLSID_ElemPointsViewer);
    EXPECT_TRUE(g->IsReadOnly());
    EXPECT_NE(g->GridForm(), nullptr);
  }
  EXPECT_TRUE(boxesWithText(u"inspection data loss").empty());
}

TEST_F(PointsGridTest, AFailedLoadEmptiesThePageAndTellsWhy) {
  // With Stop, a failed check ends the load instead of being passed over.
  decision = HrDecision::Stop;
  // A stopped failure: the internal-error box with the code; the page has no form.
  container->failFrom("EnumChildren", 1, E_ACCESSDENIED);
  TPointsGrid* g = show(elem);
  EXPECT_EQ(g->GridForm(), nullptr);
  EXPECT_EQ(g->PageForm(), nullptr);
  // The wait cursor has to be taken back on the failing path as well, or the application would
  // keep it.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  auto errors = boxesWithText(u"internal");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].details.find(u"\r\nHRESULT = 0x80070005"), std::u16string::npos);
  EXPECT_TRUE(boxesWithText(u"inspection data loss").empty());
  // Setting the result to S_OK lifts the injected failure, so the second half runs with a working
  // container.
  container->failFrom("EnumChildren", 1, S_OK);

  // A read-only page for an object whose model cannot be found stays silent.
  boxes.clear();
  // The plant is a class without a model to look for. On a read-only page this ends without a form
  // and without a box.
  const OBJID plant = container->add(container->root(), u"Plant", CLSID_PlantNode);
  g = show(plant, CLSID_ElemPointsViewer);
  EXPECT_EQ(g->GridForm(), nullptr);
  EXPECT_TRUE(boxes.empty());
}

// Having no model is a state to explain, not a failure: the page gets its form, but no editor
// control is created in it, and the wait cursor is gone.
TEST_F(PointsGridTest, MachineWithoutModelShowsTheReasonAndNoEditor) {
  const OBJID bare = container->add(container->root(), u"Bare", CLSID_MachineNode);
  TPointsGrid* g = show(bare, CLSID_ElemPointsViewer);
  EXPECT_EQ(g->DeviceType(), -1);
  ASSERT_NE(g->GridForm(), nullptr);
  EXPECT_FALSE(g->GridForm()->HasControlObject());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(PointsGridTest, ClearGridEmptiesAndRefills) {
  elemModel(model, u"E2", kDeviceGeneral);
  TPointsGrid* g = show(model, CLSID_ElemPointsViewer);
  ASSERT_EQ(elementCount(), 2);
  // The fake editor logs its calls by name, which shows how the grid was emptied and not merely
  // that it is empty.
  auto log = classes->created().back()->log();
  for (int round = 0; round < 2; ++round) {  // the second on an empty grid only refills
    log->clear();
    g->ClearGrid();
    EXPECT_EQ(elementCount(), 0);
    const auto calls = log->calls();
    // Two elements are deleted by index, so DeleteAt(1) appears once in the first round; in the
    // second round the array is already empty. The refill happens in both.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "elements.DeleteAt(1)"), round == 0 ? 1 : 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "grid.Refill"), 1);
  }
}

// The page is marked modified before a command is handled. An update clears the mark in its own
// handling and ends unmodified, whereas setting the focus leaves the mark standing.
TEST_F(PointsGridTest, CommandMarksThePageModifiedFirst) {
  TPointsGrid* g = show(elem);
  EXPECT_EQ(page->eo()->Command(F_EO_UPDATE), S_OK);
  EXPECT_FALSE(g->Modified());
  EXPECT_EQ(page->eo()->Command(F_EO_SETFOCUS), S_OK);
  EXPECT_TRUE(g->Modified());
}

// ---- the structure ----

TEST_F(PointsGridTest, ElementPointsInContainerOrderWithTheirObjids) {
  // The element gets seven children, five of them points. The model variable and the waveform lie
  // between them to show that other classes neither appear as rows nor count for the numbering.
  const OBJID a = point(elem, u"A", 9, -1);
  const OBJID b = add(elem, u"B", CLSID_MultiChanelPointNode);
  const OBJID bx = point(b, u"BX", 15, 7);
  const OBJID by = point(b, u"BY", 16, 7);
  parameter(bx, 201);
  parameter(by, 202);
  variable(elem, u"N1");
  wave(elem);
  const OBJID c = point(elem, u"C", 11, -2);  // no link: number 0
  const OBJID d = point(elem, u"D", 12, -1);  // fourth: number 4
  const OBJID lone = add(elem, u"Lone", CLSID_MultiChanelPointNode);
  point(lone, u"Only");

  show(elem);
  EXPECT_EQ(nameOf(elementAt(0).get()), u"E1");
  qx::Bstr desc;
  ASSERT_EQ(elementAt(0)->get_Description(desc.put()), S_OK);
  EXPECT_EQ(desc.view(), u"element comment");
  ASSERT_EQ(pointCount(0), 5);

  // userData is the link back to the container: the point's own OBJID for one channel, and for two
  // channels first both channels and then the multi-channel point.
  struct Expect {
    const char16_t* name;
    ULONG channels;
    ULONG number;
    std::vector<ULONG> directions;
    std::vector<BYTE> userData;
  };
  const Expect expect[] = {
      {u"A", 1, 1, {9}, bytesOf({a})},
      {u"B", 2, 7, {15, 16}, bytesOf({bx, by, b})},
      {u"C", 1, 0, {11}, bytesOf({c})},
      {u"D", 1, 4, {12}, bytesOf({d})},
      {u"Lone", 2, 0, {0, 0}, bytesOf({kEmptyObjid, kEmptyObjid, lone})},  // the grid's own number
  };
  for (LONG i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    qx::ComPtr<IPoint> p = pointAt(0, i);
    EXPECT_EQ(nameOf(p.get()), expect[i].name);
    ULONG v = 0;
    p->get_Channels(&v);
    EXPECT_EQ(v, expect[i].channels);
    p->get_PointNumber(&v);
    EXPECT_EQ(v, expect[i].number);
    // A direction is kept per channel. The point with a single channel child has no usable pair,
    // so both of its directions stay 0 and its channel slots hold the empty id.
    for (ULONG ch = 0; ch < expect[i].directions.size(); ++ch) {
      p->GetDirection(ch, &v);
      EXPECT_EQ(v, expect[i].directions[ch]);
    }
    EXPECT_EQ(userDataOf(p.get()), expect[i].userData);
    p->GetChanged(&v);
    // Loading goes through the same setters as editing, so the masks must be cleared afterwards; a
    // bit left here would be stored as a user's edit.
    EXPECT_EQ(v, 0u);
  }
  qx::Bstr label;
  // The label column shows the point's text code, which the fixture makes from the name and "c".
  ASSERT_EQ(pointAt(0, 0)->get_Label(label.put()), S_OK);
  EXPECT_EQ(label.view(), u"Ac");
  // The two-channel parameter point: one level parameter per channel, the unit of the second.
  ULONG unit = 0;
  signalOf(0, 1)->get_UnitType(&unit);
  EXPECT_EQ(unit, 202u);
  ASSERT_EQ(paramCount(0, 1), 2);
  // Both parameters bear the name of the grid point and have no user data, since they stand for
  // the measurement itself and not for a band object.
  for (LONG k = 0; k < 2; ++k) {
    qx::ComPtr<IParameter> par = paramAt(0, 1, k);
    ULONG kind = 0;
    par->get_BandParam(&kind);
    EXPECT_EQ(kind, EN_BP_PARAM);
    EXPECT_EQ(nameOf(par.get()), u"B");
    EXPECT_TRUE(userDataOf(par.get()).empty());
  }
  // The lone channel point gives no settings.
  EXPECT_EQ(paramCount(0, 4), 0);
}

// The rotations offered in the grid are the numbers in the names of the element's model variables:
// N1 and N3 give 1 and 3, and "Speed" gives none.
TEST_F(PointsGridTest, RotationNumbersAndMissingModelVariables) {
  variable(elem, u"N1");
  variable(elem, u"N3");
  variable(elem, u"Speed");
  TPointsGrid* g = show(elem);
  auto* editor = classes->created().back().get();
  ASSERT_NE(editor->dwords("centFreqs"), nullptr);
  EXPECT_EQ(editor->dwords("centFreqs")->values(), (std::vector<ULONG>{1, 3}));

  // Variables are added from the largest existing number upwards. With N3 present, asking for 5
  // makes N4 and N5, and the gap at N2 is left open.
  g->EnsureModelVariables(5);
  qx::ObjInfoHolder info;
  ASSERT_EQ(container->EnumChildren(&elem, F_OBJINFO_NAME, info.get()), S_OK);
  EXPECT_EQ(info.names(), (std::vector<std::u16string>{u"N1", u"N3", u"Speed", u"N4", u"N5"}));
  g->EnsureModelVariables(2);  // nothing below the largest
  qx::ObjInfoHolder again;
  ASSERT_EQ(container->EnumChildren(&elem, F_OBJINFO_NAME, again.get()), S_OK);
  EXPECT_EQ(again->nCount, 5u);
}

// A machine page lists the elements of the machine's model, so it needs the element column to tell
// the rows apart.
TEST_F(PointsGridTest, ModelOfAMachineAndItsElements) {
  elemModel(model, u"E2", kDeviceGeneral);
  TPointsGrid* g = show(machine, CLSID_ElemPointsViewer);
  ASSERT_EQ(elementCount(), 2);
  EXPECT_EQ(nameOf(elementAt(1).get()), u"E2");
  EXPECT_TRUE(g->GridForm()->ShowElementColumn());
  EXPECT_TRUE(reports.empty());

  // Two models in the machine's subtree: reported; going on shows the first.
  const OBJID second = add(machine, u"Model2", CLSID_MachineModelNode);
  // A second model makes the choice ambiguous. The check reports it, and since the policy answers
  // GoOn the page continues with the first model; "Other" must not appear among the elements.
  modelTemplate(second, kDeviceGeneral);
  elemModel(second, u"Other", kDeviceGeneral);
  show(machine, CLSID_ElemPointsViewer);
  EXPECT_TRUE(reported("kHrBadEnvironment"));
  ASSERT_EQ(elementCount(), 2);
  EXPECT_EQ(nameOf(elementAt(0).get()), u"E1");
}

// Bound to a point, the page shows the element for its name but puts in just that point; its
// neighbour B stays out, and with one element the element column is not needed.
TEST_F(PointsGridTest, APointPageShowsItsElementAndThePoint) {
  const OBJID a = point(elem, u"A");
  point(elem, u"B");
  TPointsGrid* g = show(a, CLSID_PointPropViewerPG);
  EXPECT_TRUE(g->IsReadOnly());
  ASSERT_EQ(elementCount(), 1);
  EXPECT_EQ(nameOf(elementAt(0).get()), u"E1");
  ASSERT_EQ(pointCount(0), 1);
  EXPECT_EQ(nameOf(pointAt(0, 0).get()), u"A");
  EXPECT_FALSE(g->GridForm()->ShowElementColumn());
}

TEST_F(PointsGridTest, UserDataRecordsAndTheirLengths) {
  TPointsGrid* g = show(elem);
  auto* editor = classes->created().back().get();
  qx::ComPtr<IRigEditorGrid> rg;
  // The way down from the editor to a new, blank point: grid, elements, first element, its points.
  // The point's user data is then rewritten for each case.
  ASSERT_EQ(editor->GetGrid(rg.put()), S_OK);
  qx::ComPtr<IElementArray> els;
  qx::ComPtr<IElement> el;
  qx::ComPtr<IPointArray> pts;
  qx::ComPtr<IPoint> p;
  ASSERT_EQ(rg->GetElementsArray(els.put()), S_OK);
  ASSERT_EQ(els->GetAt(0, el.put()), S_OK);
  ASSERT_EQ(el->GetPoints(pts.put()), S_OK);
  ASSERT_EQ(pts->Add(p.put()), S_OK);
  const OBJID x = container->add(elem, u"X", CLSID_PointNode);
  const OBJID y = container->add(elem, u"Y", CLSID_PointNode);
  const OBJID z = container->add(elem, u"Z", CLSID_PointNode);
  struct Case {
    std::vector<BYTE> data;
    ULONG count;
    bool bad;
  };
  // 30 bytes are no whole number of OBJIDs, and 80 bytes would be four, more than the three places
  // of the caller's array. Both are reported and count as no ids.
  std::vector<BYTE> odd(30, 1);
  std::vector<BYTE> tooLong(80, 1);
  const Case cases[] = {{{}, 0, false},
                        {bytesOf({x}), 1, false},
                        {bytesOf({x, y}), 2, false},
                        {bytesOf({x, y, z}), 3, false},
                        {odd, 0, true},
                        {tooLong, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    reports.clear();
    // An empty record is passed as a null pointer with length 0, which clears the data of the case
    // before.
    p->SetUserData(c.data.empty() ? nullptr : c.data.data(), static_cast<ULONG>(c.data.size()));
    OBJID ids[3];
    EXPECT_EQ(g->PointObjidCount(p.get(), ids), c.count);
    EXPECT_EQ(reported("kHrBadLength"), c.bad);
    if (c.count) {
      EXPECT_EQ(ids[0], x);
    }
  }

  qx::ComPtr<IParameterArray> control;
  qx::ComPtr<IParameter> par;
  ASSERT_EQ(p->Control(control.put()), S_OK);
  ASSERT_EQ(control->Add(par.put()), S_OK);
  OBJID got = INVALID_OBJID;
  reports.clear();
  // A new parameter has no record yet, which is normal and not reported. A channel index of 2 lies
  // outside the two slots and is reported as an invalid argument.
  EXPECT_FALSE(g->GetParameterObjid(par.get(), 0, &got));  // no user data: silent
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(g->GetParameterObjid(par.get(), 2, &got));
  EXPECT_TRUE(reported("E_INVALIDARG"));
  // Writing the slot of the second channel creates the whole two-slot record and puts the empty id
  // into the first, so the length stays 40 bytes whichever channel comes first.
  g->SetParameterObjid(par.get(), y, 1);
  EXPECT_EQ(userDataOf(par.get()), bytesOf({kEmptyObjid, y}));
  EXPECT_FALSE(g->GetParameterObjid(par.get(), 0, &got));  // the empty slot
  EXPECT_TRUE(g->GetParameterObjid(par.get(), 1, &got));
  EXPECT_EQ(got, y);
  // The two ids must differ: the empty one marks a slot without an object, the invalid one an
  // object that was not found.
  EXPECT_NE(kEmptyObjid, INVALID_OBJID);
  const std::vector<BYTE> twenty = bytesOf({x});
  // One OBJID is a valid record for a point but too short for a parameter, so it is reported
  // instead of being read as a first slot.
  par->SetUserData(twenty.data(), 20);
  reports.clear();
  EXPECT_FALSE(g->GetParameterObjid(par.get(), 0, &got));
  EXPECT_TRUE(reported("kHrBadLength"));
}

// ---- measurement settings ----

TEST_F(PointsGridTest, WaveformWithAndWithoutItsBandsSet) {
  // The two points differ in the bands set below the waveform. Point A fills its spectrum cells
  // from that set, while its waveform cells come from the wave record.
  const OBJID a = point(elem, u"A");
  OBJID w;
  wave(a, &w);
  spectrum(w, CLSID_CalcBandsSet, u"Bands");
  const OBJID b = point(elem, u"B");
  wave(b);
  show(elem);
  qx::ComPtr<ISignal> s = signalOf(0, 0);
  ULONG v = 0;
  FLOAT f = 0;
  s->get_SignalType(&v);
  EXPECT_EQ(v, EN_SIGNAL_WAVE);
  s->get_UnitType(&v);
  EXPECT_EQ(v, 102u);
  s->get_Samples(&v);
  EXPECT_EQ(v, 8192u);
  s->get_HighFrequency(&f);
  EXPECT_EQ(f, 1000.0f);
  s->get_AverageCount(&v);
  EXPECT_EQ(v, 4u);
  s->get_AverageSync(&v);
  EXPECT_EQ(v, 2u);
  s->get_Lines(&v);
  EXPECT_EQ(v, 1600u);
  s->get_OverlapPercent(&v);
  EXPECT_EQ(v, 66u);  // 66.6 truncated
  s->get_SpectrumWindow(&v);
  EXPECT_EQ(v, 2u);
  s->get_SpectrumAveraging(&v);
  EXPECT_EQ(v, 3u);
  s->get_LowFrequency(&f);
  EXPECT_EQ(f, 10.0f);
  qx::ComPtr<ISignal> s2 = signalOf(0, 1);
  s2->get_Lines(&v);
  // Point B has the same waveform without a bands set, so its lines stay 0 while its samples are
  // still read.
  EXPECT_EQ(v, 0u);  // no bands set: the spectrum cells stay
  s2->get_Samples(&v);
  EXPECT_EQ(v, 8192u);
}

// Covers which object below a point decides the signal type. A spectrum's line count goes into the
// samples cell, and the envelope mark in the record makes the third type.
TEST_F(PointsGridTest, SpectraAndAmbiguousOrMissingMeasurements) {
  const OBJID a = point(elem, u"A");
  spectrum(a, CLSID_RetentionSpectrum, u"Spectrum");
  const OBJID e = point(elem, u"E");
  spectrum(e, CLSID_RetentionEnvSpectrum, u"Envelope")->is_envelope = 1;
  const OBJID two = point(elem, u"Two");
  // Two waveforms leave it open which one is meant. The channel is then passed over, bands
  // included, so the parameter count stays 0.
  wave(two);
  wave(two);
  band(two, u"B", 1, 0, 10, u"");
  point(elem, u"None");
  show(elem);
  ULONG v = 0;
  FLOAT f = 0;
  qx::ComPtr<ISignal> s = signalOf(0, 0);
  s->get_SignalType(&v);
  EXPECT_EQ(v, EN_SIGNAL_SPECTRUM);
  s->get_Samples(&v);
  EXPECT_EQ(v, 1600u);
  s->get_HighFrequency(&f);
  EXPECT_EQ(f, 2000.0f);
  signalOf(0, 1)->get_SignalType(&v);
  EXPECT_EQ(v, EN_SIGNAL_ESPECTRUM);
  // Two waveforms: nothing for that channel, and no report.
  signalOf(0, 2)->get_SignalType(&v);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(paramCount(0, 2), 0);
  // No measurement at all: E_NOTIMPL reported.
  ASSERT_EQ(reports.size(), 1u);
  // The single report belongs to the point "None"; the ambiguous point before it added none.
  EXPECT_NE(reports[0].find("E_NOTIMPL"), std::string::npos);
}

// Shows how a stored band becomes a grid row. The stored types 1, 2, 3, 5 and 6 map to the grid's
// range types 1 to 5, and the centre text is split into kind, value and rotation number.
TEST_F(PointsGridTest, BandParametersFromTheirTemplates) {
  const OBJID a = point(elem, u"A");
  OBJID w;
  wave(a, &w);
  struct Case {
    const char16_t* name;
    LONG type;
    float low;
    float high;
    const char16_t* central;
    // A band with the measured attribute gives 0 in the calculated cell; without it the cell is 1.
    ULONG attributes;
    ULONG ranges;
    ULONG kind;
    float centre;
    ULONG rotation;
    LONG calculated;
  };
  const Case cases[] = {
      {u"Abs", 1, -50, 50, u"100", 0, 1, 0, 0, 0, 1},
      {u"Dev", 2, 5, 6, u"100", SETTING_ATTR_measured, 2, E_CENTRAL_FREQ_HZ, 100, 0, 0},
      {u"Rel", 3, 0.1f, 0.2f, u"$2*N1", 0, 3, E_CENTRAL_FREQ_ROTOR, 2, 1, 1},
      {u"PkPk", 5, 1, 2, u"", 0, 4, 0, 0, 0, 1},
      {u"Peak", 6, 1, 2, u"x", 0, 5, 0, 0, 0, 1},
  };
  // The bands hang directly below the waveform here, without a bands set between them.
  for (const Case& c : cases) band(w, c.name, c.type, c.low, c.high, c.central, c.attributes);
  show(elem);
  EXPECT_TRUE(reports.empty());
  ASSERT_EQ(paramCount(0, 0), 5);
  for (LONG k = 0; k < 5; ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(qx::toUtf8(c.name));
    qx::ComPtr<IParameter> p = paramAt(0, 0, k);
    EXPECT_EQ(nameOf(p.get()), c.name);
    ULONG v = 0;
    FLOAT f = 0;
    LONG l = 0;
    p->get_BandParam(&v);
    EXPECT_EQ(v, EN_BP_BAND);
    p->get_BandRangesType(&v);
    EXPECT_EQ(v, c.ranges);
    p->get_CentralFreqType(&v);
    EXPECT_EQ(v, c.kind);
    p->get_CentralFrequency(&f);
    EXPECT_FLOAT_EQ(f, c.centre);
    p->get_CentralFrequencyN(&v);
    EXPECT_EQ(v, c.rotation);
    p->get_LowFrequency(&f);
    // The grid shows the lower limit as a magnitude: a stored -50 appears as 50.
    EXPECT_FLOAT_EQ(f, std::fabs(c.low));
    p->get_HighFrequency(&f);
    EXPECT_FLOAT_EQ(f, c.high);
    p->get_Calculated(&l);
    EXPECT_EQ(l, c.calculated);
    p->GetChanged(&v);
    // As with points, a freshly loaded parameter must have a clear mask, or the next save would
    // write it back.
    EXPECT_EQ(v, 0u);
    qx::Bstr d;
    p->get_Description(d.put());
    EXPECT_EQ(d.view(), u"band comment");
  }
}

// Type 4 has no range type in the grid. The check reports it, and after going on the row is still
// added, with its range cell at 0.
TEST_F(PointsGridTest, AnUnknownBandTypeIsReported) {
  const OBJID a = point(elem, u"A");
  OBJID w;
  wave(a, &w);
  band(w, u"Odd", 4, 1, 2, u"");
  show(elem);
  EXPECT_TRUE(reported("kHrBadFormat"));
  ASSERT_EQ(paramCount(0, 0), 1);
  // Starting from 9 shows that the getter really delivered the 0.
  ULONG v = 9;
  paramAt(0, 0, 0)->get_BandRangesType(&v);
  EXPECT_EQ(v, 0u);
}

// Regions of three kinds fill one parameter row. The flags decide which levels are taken over, and
// the interval in seconds is rounded to whole days.
TEST_F(PointsGridTest, SetPointRegions) {
  const OBJID a = point(elem, u"A");
  OBJID w;
  wave(a, &w);
  const OBJID abs = band(w, u"Abs", 1, 0, 10, u"");
  PARAMREGIONREC_tag* r = region(abs, CLSID_ParamRegionAbsVal);
  r->Flags = PARAMREGION_FLAG_high_alarm_level | PARAMREGION_FLAG_low_warning_level;
  r->high_alarm_level = 9;
  // Set without its flag, so the cell must remain 0.
  r->high_warning_level = 8;  // not flagged: not shown
  r->low_warning_level = 2;
  r = region(abs, CLSID_ParamRegionAbsDiff);
  r->Flags = PARAMREGION_FLAG_high_alarm_level | PARAMREGION_FLAG_high_warning_level | PARAMREGION_FLAG_time_interval;
  r->high_alarm_level = 5;
  r->high_warning_level = 4;
  // 129,600 seconds are exactly 1.5 days and round up to 2.
  r->time_interval = 86400 + 43200;  // one and a half days
  const OBJID rel = band(w, u"Rel", 1, 0, 10, u"");
  r = region(rel, CLSID_ParamRegionAbsDiff);
  r->Flags = PARAMREGION_FLAG_time_interval;
  r->time_interval = 5 * 86400;
  // The relative region comes after the absolute one and shares the interval cell with it: its
  // 129,599 seconds round to 1 day and replace the 5 days.
  r = region(rel, CLSID_ParamRegionRelDiff);
  r->Flags = PARAMREGION_FLAG_high_alarm_level | PARAMREGION_FLAG_time_interval;
  r->high_alarm_level = 3;
  r->time_interval = 86400 + 43199;  // one second less: one day, replacing the absolute one
  band(w, u"None", 1, 0, 10, u"");
  show(elem);
  ASSERT_EQ(paramCount(0, 0), 3);
  FLOAT f = 0;
  ULONG v = 0;
  qx::ComPtr<IParameter> p = paramAt(0, 0, 0);
  p->get_HighAlarmLevel(&f);
  EXPECT_EQ(f, 9.0f);
  p->get_HighWarningLevel(&f);
  EXPECT_EQ(f, 0.0f);
  p->get_LowWarningLevel(&f);
  EXPECT_EQ(f, 2.0f);
  // The change level has one cell for two stored levels. The alarm level 5 is written first and
  // the warning level 4 over it.
  p->get_LevelD(&f);
  EXPECT_EQ(f, 4.0f);  // both set: the warning level remains
  p->get_TimeInterval(&v);
  EXPECT_EQ(v, 2u);
  p = paramAt(0, 0, 1);
  p->get_LevelS(&f);
  EXPECT_EQ(f, 3.0f);
  p->get_TimeInterval(&v);
  EXPECT_EQ(v, 1u);
  p = paramAt(0, 0, 2);
  // A band without regions keeps the interval 0, so nothing is carried over from the row before.
  p->get_TimeInterval(&v);
  EXPECT_EQ(v, 0u);
}

// The rows come from the first channel's bands. A band of the second channel joins the row with
// the same name by putting its OBJID into the second slot; "Unmatched" has no partner and gives no
// row.
TEST_F(PointsGridTest, SecondChannelBandsFillParametersOfTheSameName) {
  const OBJID mp = add(elem, u"MP", CLSID_MultiChanelPointNode);
  const OBJID c1 = point(mp, u"X", 15);
  const OBJID c2 = point(mp, u"Y", 16);
  OBJID w1;
  OBJID w2;
  wave(c1, &w1);
  wave(c2, &w2);
  const OBJID b1 = band(w1, u"B1", 1, 0, 10, u"");
  const OBJID b2 = band(w1, u"B2", 1, 0, 10, u"");
  const OBJID y2 = band(w2, u"B2", 1, 0, 99, u"");
  band(w2, u"Unmatched", 1, 0, 10, u"");
  show(elem);
  ASSERT_EQ(paramCount(0, 0), 2);
  // B1 has no partner, so its second slot holds the empty id and the record keeps its full length.
  EXPECT_EQ(userDataOf(paramAt(0, 0, 0).get()), bytesOf({b1, kEmptyObjid}));
  EXPECT_EQ(userDataOf(paramAt(0, 0, 1).get()), bytesOf({b2, y2}));
  FLOAT f = 0;
  paramAt(0, 0, 1)->get_HighFrequency(&f);
  EXPECT_EQ(f, 10.0f);  // the settings are the first channel's
}

// ---- route points ----

class RoutePointsTest : public PointsGridTest {
 protected:
  // Adds a second machine with its own element, so that points of different elements can follow
  // one another, and a collector whose page shows a route's points.
  void SetUp() override {
    PointsGridTest::SetUp();
    machineB = container->add(container->root(), u"MB", CLSID_MachineNode);
    const OBJID modelB = add(machineB, u"ModelB", CLSID_MachineModelNode);
    elemB = elemModel(modelB, u"Y", kDeviceGeneral);
    a1 = point(elem, u"A1");
    a2 = point(elem, u"A2");
    a3 = point(elem, u"A3");
    b1 = point(elemB, u"B1");
    pcx = container->add(container->root(), u"PCX", CLSID_CollectorPCX25);
  }
  // A device page: one empty element.
  TPointsGrid* devicePage() {
    // The points of a device page are added by the tests. The empty element it starts with is
    // taken over by the first run of points, so three runs give three elements and not four.
    TPointsGrid* g = show(pcx, CLSID_ElemPointsViewer);
    EXPECT_EQ(elementCount(), 1);
    return g;
  }
  std::vector<std::u16string> elementNames() {
    std::vector<std::u16string> out;
    for (LONG i = 0; i < elementCount(); ++i) out.push_back(nameOf(elementAt(i).get()));
    return out;
  }
  std::vector<LONG> pointCounts() {
    std::vector<LONG> out;
    for (LONG i = 0; i < elementCount(); ++i) out.push_back(pointCount(i));
    return out;
  }
  OBJID machineB, elemB, a1, a2, a3, b1, pcx;
};

// Route order is kept, so an element is opened whenever the machine element changes: a1, a2 | b1 |
// a3 gives counts of 2, 1 and 1, and E1 appears twice.
TEST_F(RoutePointsTest, RunsOfConsecutivePointsPerMachineElement) {
  TPointsGrid* g = devicePage();
  EXPECT_EQ(g->AddPointsToGrid({a1, a2, b1, a3}), S_OK);
  EXPECT_EQ(elementNames(), (std::vector<std::u16string>{u"M1 \\ E1", u"MB \\ Y", u"M1 \\ E1"}));
  EXPECT_EQ(pointCounts(), (std::vector<LONG>{2, 1, 1}));
  EXPECT_TRUE(g->Callback()->GetChanged());

  // Appending the same element's points continues the last element.
  EXPECT_EQ(g->AddPointsToGrid({a1}), S_OK);
  EXPECT_EQ(pointCounts(), (std::vector<LONG>{2, 1, 2}));
  EXPECT_EQ(nameOf(elementAt(2).get()), u"M1 \\ E1");

  // The collected ids follow the rows, and a1 appears twice because it was added twice; this
  // function does not remove duplicates.
  std::vector<OBJID> collected;
  EXPECT_EQ(g->CollectGridPointObjids(collected), 0);
  EXPECT_EQ(collected, (std::vector<OBJID>{a1, a2, b1, a3, a1}));
}

TEST_F(RoutePointsTest, SkippedEntriesAndTheChangedFlag) {
  TPointsGrid* g = devicePage();
  // Two points that lie below no element model, one under a machine and one directly under the
  // root, so no element name can be made for them.
  const OBJID loose = point(machine, u"Loose");  // below no element model
  const OBJID orphan = point(container->root(), u"Orphan");
  // An empty list is a success that changes nothing, hence the clear flag.
  EXPECT_EQ(g->AddPointsToGrid({}), S_OK);
  EXPECT_FALSE(g->Callback()->GetChanged());
  // Entries that cannot be placed are skipped without a report. The list was not empty, so the
  // grid is marked changed although no row was added.
  EXPECT_EQ(g->AddPointsToGrid({INVALID_OBJID, INVALID_OBJID, loose, orphan}), S_OK);
  EXPECT_TRUE(g->Callback()->GetChanged());
  EXPECT_EQ(elementCount(), 1);
  EXPECT_EQ(pointCount(0), 0);
  EXPECT_TRUE(reports.empty());
}

// The route node's reference collection: hands out its points.
class RouteRefs final : public qx::ComObject<RouteRefs, IObjectRefCollectionInit> {
 public:
  HRESULT Init(IUnknown*, IUnknown*, IStorage*, const OBJID*, DWORD, LPCWSTR) override { return S_OK; }
  HRESULT Detach() override { return S_OK; }
  HRESULT DeleteData() override { return S_OK; }
  // The array is allocated with CoTaskMemAlloc, so the receiver can free it with CoTaskMemFree.
  // One element more than needed keeps the request above zero bytes for an empty route.
  HRESULT GetData(OBJREF_COLLECTION_DATA_tag* data) override {
    *data = {};
    data->nCount = static_cast<DWORD>(points.size());
    data->aObjectId = static_cast<OBJID*>(CoTaskMemAlloc(sizeof(OBJID) * (points.size() + 1)));
    std::copy(points.begin(), points.end(), data->aObjectId);
    return S_OK;
  }
  HRESULT SetData(const OBJREF_COLLECTION_DATA_tag*) override { return E_NOTIMPL; }
  HRESULT SetChangeNotify(IObjectRefCollectionChangeNotifyHandler*) override { return S_OK; }
  std::vector<OBJID> points;
};

TEST_F(RoutePointsTest, ARouteNodeShowsItsPointsInRouteOrder) {
  // The route lies below the collector, which is where the page takes the device kind from. The
  // points b1, a2, a1 give two elements, and a2 stays before a1 as in the route.
  const OBJID route = container->add(pcx, u"Route", CLSID_RouteNode);
  auto refs = qx::makeObject<RouteRefs>();
  refs->points = {b1, a2, a1};
  container->setInstance(route, static_cast<IObjectRefCollectionInit*>(refs.get()));
  TPointsGrid* g = show(route, CLSID_ElemPointsViewer);
  EXPECT_EQ(g->DeviceType(), kDevicePCX25);
  EXPECT_EQ(elementNames(), (std::vector<std::u16string>{u"MB \\ Y", u"M1 \\ E1"}));
  EXPECT_EQ(pointCounts(), (std::vector<LONG>{1, 2}));
  EXPECT_TRUE(g->GridForm()->ShowElementColumn());
}

TEST_F(RoutePointsTest, TwoChannelPointsAndAPointWithoutObjids) {
  // For a two-channel point the route keeps the multi-channel object and not its channels, so
  // collecting gives mp from the third place of its record.
  const OBJID mp = add(elem, u"MP", CLSID_MultiChanelPointNode);
  const OBJID x = point(mp, u"X");
  const OBJID y = point(mp, u"Y");
  TPointsGrid* g = devicePage();
  EXPECT_EQ(g->AddPointsToGrid({mp}), S_OK);
  std::vector<OBJID> collected;
  EXPECT_EQ(g->CollectGridPointObjids(collected), 0);
  EXPECT_EQ(collected, (std::vector<OBJID>{mp}));
  // Two OBJIDs in a point: both, in order.
  const std::vector<BYTE> pair = bytesOf({x, y});
  // A record of two ids is a pair of separate points, which has no parent of its own; both ids are
  // collected.
  pointAt(0, 0)->SetUserData(pair.data(), static_cast<ULONG>(pair.size()));
  EXPECT_EQ(g->CollectGridPointObjids(collected), 0);
  EXPECT_EQ(collected, (std::vector<OBJID>{x, y}));
  // The last point carries none: appending refuses.
  pointAt(0, 0)->SetUserData(nullptr, 0);
  // Without an OBJID on the last row the page cannot tell what to continue, so it adds nothing.
  EXPECT_EQ(g->AddPointsToGrid({a1}), E_INVALIDARG);
}

// ---- saving ----

// The templates a new object of a class gets in its storage.
struct NewTemplate {
  // Objects are matched by objectClass. A class may have several entries, one per template, and
  // null pointers stand for a class whose storage starts without a template.
  const GUID* objectClass;
  const CLSID* templateClass;
  const IID* iid;
};
const NewTemplate kNewTemplates[] = {
    {&CLSID_PointNode, &CLSID_PointTemplate, &IID_IPointTemplate},
    {&CLSID_PointNode, &CLSID_PtLinkTemplate, &IID_IPtLinkTemplate},
    {&CLSID_RetentionWave, &CLSID_WaveTemplate, &IID_IWaveTemplate},
    {&CLSID_CalcBandsSet, &CLSID_SpectrumTemplate, &IID_ISpectrumTemplate},
    {&CLSID_RetentionSpectrum, &CLSID_SpectrumTemplate, &IID_ISpectrumTemplate},
    {&CLSID_RetentionEnvSpectrum, &CLSID_SpectrumTemplate, &IID_ISpectrumTemplate},
    {&CLSID_RetentionParam, &CLSID_ParamTemplate, &IID_IParamTemplate},
    {&CLSID_CalcBand, &CLSID_ParamTemplate, &IID_IParamTemplate},
    {&CLSID_ParamRegionAbsVal, &CLSID_ParamRegionTemplate, &IID_IParamRegionTemplate},
    {&CLSID_ParamRegionAbsDiff, &CLSID_ParamRegionTemplate, &IID_IParamRegionTemplate},
    {&CLSID_ParamRegionRelDiff, &CLSID_ParamRegionTemplate, &IID_IParamRegionTemplate},
    {&CLSID_ModelVariableNode, &CLSID_ModelVariableTemplate, &IID_IModelVariableTemplate},
    {&CLSID_MultiChanelPointNode, nullptr, nullptr},
};

// Objects the page creates get a storage with fresh templates when they are first opened.
class GridSaveTest : public PointsGridTest {
 protected:
  // Prepares the container for saving: objects may be moved, new ones get storages, and the page's
  // questions are answered from the two fields below.
  void SetUp() override {
    PointsGridTest::SetUp();
    container->allowMoves(true);
    // A class can occur twice in the table, as the point does with its two templates. The set
    // leaves one opener per class.
    std::set<GUID> classes;
    for (const NewTemplate& t : kNewTemplates) classes.insert(*t.objectClass);
    for (const GUID& clsid : classes) {
      // Runs when an object without an instance is opened. It fills a storage with the templates
      // of its class and registers it as the instance, so later openings reach the same storage
      // and keep what was written.
      container->setOpener(clsid, [this, clsid](const CREATEDATA_tag& data, REFIID riid, void** ppv) {
        auto s = qx::makeObject<qx::fakes::FakeTemplateStorage>();
        for (const NewTemplate& t : kNewTemplates) {
          // Entries of other classes are passed over, and so is the entry without a template,
          // which leaves that storage empty.
          if (*t.objectClass != clsid || !t.templateClass) continue;
          qx::ComPtr<IUnknown> templ;
          CoCreateInstance(*t.templateClass, nullptr, CLSCTX_INPROC_SERVER, *t.iid, templ.put_void());
          s->templates[*t.iid] = templ;
        }
        storages[data.objid] = s;
        container->setInstance(data.objid, static_cast<IDataStorage*>(s.get()));
        return s->QueryInterface(riid, ppv);
      });
    }
    answer = IDYES;
    // Two questions are told apart by their text: the save question gets answer, anything else,
    // such as the one about incorrect data, gets discard.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o);
      return o.text.find(u"Save the changes") != std::u16string::npos ? answer : discard;
    });
  }
  // Marks the cells of a point (or parameter) as the user's edit and the grid as changed.
  void edited(IPoint* p, ULONG bits) {
    // Adds the bits to the mask already there, so several edits of one point add up. The
    // callback's flag is set as well, because the tests change the fake grid directly and no event
    // tells the page.
    ULONG m = 0;
    p->GetChanged(&m);
    p->SetChanged(m | bits);
    grid()->Callback()->SetChanged(TRUE);
  }
  void edited(IParameter* p, ULONG bits) {
    ULONG m = 0;
    p->GetChanged(&m);
    p->SetChanged(m | bits);
    grid()->Callback()->SetChanged(TRUE);
  }
  // Goes through the page's command, as the frame does, so the result includes the question and
  // the error box.
  HRESULT apply() { return page->eo()->Command(F_EO_APPLY); }
  // A one-channel point added at the end of pts with its name and user data (a point moved or
  // brought back), the grid then marked changed.
  void addWithUserData(IPointArray* pts, const char16_t* name, const std::vector<BYTE>& data,
                       qx::ComPtr<IPoint>& added) {
    // Being a void function with fatal assertions, it can only end itself; callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_EQ(pts->Add(added.put()), S_OK);
    added->put_Channels(1);
    added->put_Name(qx::Bstr(name).get());
    added->SetUserData(data.data(), static_cast<ULONG>(data.size()));
    grid()->Callback()->SetChanged(TRUE);
  }
  std::vector<std::u16string> childNames(const OBJID& parent) {
    qx::ObjInfoHolder info;
    if (container->EnumChildren(&parent, F_OBJINFO_NAME, info.get()) != S_OK) return {};
    return info.names();
  }
  // The children in the container's order, or those of one class when clsid is given. Comparing
  // the ids tells a renamed object from one that was deleted and made anew.
  std::vector<OBJID> childrenOf(const OBJID& parent, const GUID* clsid = nullptr) {
    qx::ObjInfoHolder info;
    std::vector<OBJID> out;
    if (container->EnumChildren(&parent, F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get()) != S_OK) return out;
    for (DWORD i = 0; i < info->nCount; ++i)
      if (!clsid || info->aClassId[i] == *clsid) out.push_back(info->aObjectId[i]);
    return out;
  }
  // Finds a template in the stored objects, or gives null when the object or the interface is
  // unknown. The local pointer releases its reference on return; the storage's own reference keeps
  // the template alive.
  template <class T>
  T* templateOf(const OBJID& id, REFIID iid) {
    auto it = storages.find(id);
    if (it == storages.end()) return nullptr;
    auto t = it->second->templates.find(iid);
    if (t == it->second->templates.end()) return nullptr;
    qx::ComPtr<T> typed;
    t->second->QueryInterface(iid, typed.put_void());
    return typed.get();
  }
  // The number of save questions so far. Tests compare it before and after an apply to see whether
  // the user was asked.
  size_t questions() const { return boxesWithText(u"Save the changes").size(); }

  int answer = IDYES;
  int discard = IDOK;
};

// Follows one edit through all the answers. No drops the edits and clears the flag, Cancel keeps
// both, and Yes stores. Data that the grid cannot commit leads to a second question.
TEST_F(GridSaveTest, QuestionsAndResults) {
  point(elem, u"A");
  show(elem);
  // Nothing edited: no question.
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(questions(), 0u);
  // No: nothing stored, the flag cleared, and a second apply asks nothing.
  edited(pointAt(0, 0).get(), EN_TR_POINT_NAME);
  pointAt(0, 0)->put_Name(qx::Bstr(u"Renamed").get());
  answer = IDNO;
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(questions(), 1u);
  EXPECT_FALSE(grid()->Callback()->GetChanged());
  // The flag was cleared by the No, so this apply has nothing to ask about and the question count
  // stays 1.
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(questions(), 1u);
  EXPECT_EQ(childNames(elem), (std::vector<std::u16string>{u"A"}));
  // Cancel keeps the edits and the flag.
  grid()->Callback()->SetChanged(TRUE);
  answer = IDCANCEL;
  // The code is E_PENDING: the page was not saved, and the frame must not go on as if it had been.
  EXPECT_EQ(apply(), static_cast<HRESULT>(0x8000000A));
  EXPECT_TRUE(grid()->Callback()->GetChanged());
  EXPECT_EQ(nameOf(pointAt(0, 0).get()), u"Renamed");
  // Incorrect data: the second question; Cancel refuses, OK discards.
  auto* editor = classes->created().back().get();
  editor->log()->failOn("grid.Commit", E_FAIL);
  answer = IDYES;
  discard = IDCANCEL;
  // The commit of the open cell fails, so saving is impossible. Cancel here means going back to
  // the grid to correct it.
  EXPECT_EQ(apply(), static_cast<HRESULT>(0x8000000A));
  EXPECT_EQ(boxesWithText(u"incorrect data").size(), 1u);
  discard = IDOK;
  // OK gives the edit up: success for the frame, a clear flag, and an unchanged name in the
  // container.
  EXPECT_EQ(apply(), S_OK);
  EXPECT_FALSE(grid()->Callback()->GetChanged());
  EXPECT_EQ(childNames(elem), (std::vector<std::u16string>{u"A"}));
  editor->log()->failOn("grid.Commit", S_OK);
  // Yes stores.
  edited(pointAt(0, 0).get(), EN_TR_POINT_NAME);
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(childNames(elem), (std::vector<std::u16string>{u"Renamed"}));
  // Starts at 1, so the 0 must come from the grid: a store clears the masks of what it has
  // written.
  ULONG m = 1;
  pointAt(0, 0)->GetChanged(&m);
  EXPECT_EQ(m, 0u);
}

// The flag is forced on a page that may not write and on one whose element has been deleted.
// Neither asks: the first answers S_OK, the second S_FALSE.
TEST_F(GridSaveTest, ReadOnlyOrGoneObjects) {
  const OBJID locked = elemModel(model, u"Locked", 2, F_OBJ_CREATED | kElemReadOnlyFlag);
  show(locked, CLSID_ElemPointsViewer);
  grid()->Callback()->SetChanged(TRUE);
  EXPECT_EQ(grid()->SaveData(), S_OK);
  EXPECT_EQ(questions(), 0u);
  show(elem);
  grid()->Callback()->SetChanged(TRUE);
  ASSERT_EQ(container->DeleteTree(&elem, INVALID_GUID), S_OK);
  EXPECT_EQ(grid()->SaveData(), S_FALSE);
  EXPECT_EQ(questions(), 0u);
}

// One store with every kind of change at once: a point deleted, one created with its measurement,
// one edited, and a band added below an existing bands set. The second show then checks that
// loading reads back what was written.
TEST_F(GridSaveTest, RoundTripOfPointsAndSettings) {
  const OBJID a = point(elem, u"A", 9);
  OBJID w;
  wave(a, &w);
  OBJID set;
  spectrum(w, CLSID_CalcBandsSet, u"Bands", &set);
  band(set, u"B1", 1, 0, 100, u"");
  const OBJID gone = point(elem, u"Gone");
  parameter(gone, 201);
  show(elem);
  ASSERT_EQ(pointCount(0), 2);
  qx::ComPtr<IPointArray> pts;
  ASSERT_EQ(elementAt(0)->GetPoints(pts.put()), S_OK);
  // Delete "Gone", add a point "New" with a parameter signal, edit A's label, direction,
  // high frequency and comment, and add a second band.
  ASSERT_EQ(pts->DeleteAt(1), S_OK);
  qx::ComPtr<IPoint> added;
  ASSERT_EQ(pts->Add(added.put()), S_OK);
  added->put_Channels(1);
  added->put_Name(qx::Bstr(u"New").get());
  added->SetDirection(0, 11);
  qx::ComPtr<ISignal> as;
  added->Signal(as.put());
  // The signal type decides which measurement object is created below the new point, here a
  // parameter with the unit 202.
  as->put_SignalType(EN_SIGNAL_PARAMETER);
  as->put_UnitType(202);
  qx::ComPtr<IPoint> pa = pointAt(0, 0);
  pa->put_Label(qx::Bstr(u"L1").get());
  pa->put_Description(qx::Bstr(u"new comment").get());
  pa->SetDirection(0, 10);
  signalOf(0, 0)->put_HighFrequency(500);
  // The mask names the edited cells, and the store goes by it, so each cell changed above needs
  // its bit.
  edited(pa.get(), EN_TR_POINT_CODE | EN_TR_POINT_DIR | 0x400000 | EN_TD_SIGNAL_HIGHFREQ);
  qx::ComPtr<IParameterArray> control;
  pa->Control(control.put());
  qx::ComPtr<IParameter> nb;
  // A parameter row added without user data has no object yet, so the store must create a band for
  // it below the bands set.
  control->Add(nb.put());
  nb->put_Name(qx::Bstr(u"B2").get());
  nb->put_BandParam(EN_BP_BAND);
  nb->put_BandRangesType(E_BAND_RANGES_ABSDEVIATION_HZ);
  nb->put_CentralFreqType(E_CENTRAL_FREQ_HZ);
  nb->put_CentralFrequency(50);
  nb->put_HighFrequency(5);
  nb->put_LowFrequency(5);
  nb->put_UnitType(102);
  nb->put_Calculated(1);
  EXPECT_EQ(apply(), S_OK);
  EXPECT_TRUE(reports.empty()) << (reports.empty() ? "" : reports.front());
  EXPECT_EQ(childNames(elem), (std::vector<std::u16string>{u"A", u"New"}));
  EXPECT_EQ(childNames(set), (std::vector<std::u16string>{u"B1", u"B2"}));
  IPointTemplate* pt = templateOf<IPointTemplate>(a, IID_IPointTemplate);
  ASSERT_NE(pt, nullptr);
  EXPECT_EQ(std::u16string(pt->GetTextCode()), u"L1");
  EXPECT_EQ(std::u16string(pt->GetComment()), u"new comment");
  EXPECT_EQ(pt->GetPtr()->direction_type_id, 10);
  WAVEREC_tag* wr = templateOf<IWaveTemplate>(w, IID_IWaveTemplate)->GetPtr();
  EXPECT_EQ(wr->high_frequency, 500.0f);
  EXPECT_EQ(wr->high_frequency_system, 500.0f);  // other devices copy the plain field
  SPECTRUMREC_tag* sr = templateOf<ISpectrumTemplate>(set, IID_ISpectrumTemplate)->GetPtr();
  // The frequency cell belongs to the waveform and to its spectrum alike, so an edit reaches the
  // wave record and the record of the bands set.
  EXPECT_EQ(sr->high_frequency, 500.0f);
  EXPECT_EQ(sr->high_frequency_system, 500.0f);

  // Loading again shows what was stored.
  show(elem);
  // The deleted point is gone and the new one present, so the count is 2 again; the names and
  // values below tell which two they are.
  ASSERT_EQ(pointCount(0), 2);
  EXPECT_EQ(nameOf(pointAt(0, 1).get()), u"New");
  ULONG v = 0;
  signalOf(0, 1)->get_SignalType(&v);
  EXPECT_EQ(v, EN_SIGNAL_PARAMETER);
  signalOf(0, 1)->get_UnitType(&v);
  EXPECT_EQ(v, 202u);
  pointAt(0, 1)->GetDirection(0, &v);
  EXPECT_EQ(v, 11u);
  FLOAT f = 0;
  signalOf(0, 0)->get_HighFrequency(&f);
  EXPECT_EQ(f, 500.0f);
  ASSERT_EQ(paramCount(0, 0), 2);
  qx::ComPtr<IParameter> b2 = paramAt(0, 0, 1);
  EXPECT_EQ(nameOf(b2.get()), u"B2");
  b2->get_BandRangesType(&v);
  EXPECT_EQ(v, E_BAND_RANGES_ABSDEVIATION_HZ);
  b2->get_CentralFreqType(&v);
  EXPECT_EQ(v, E_CENTRAL_FREQ_HZ);
  b2->get_CentralFrequency(&f);
  EXPECT_EQ(f, 50.0f);
}

// Names are unique among siblings, so renaming A to B directly would meet the B that still exists.
// The store has to get past that for points as well as for bands, and the empty reports show that
// no rename was refused on the way.
TEST_F(GridSaveTest, SwappedNamesOfPointsAndBands) {
  const OBJID a = point(elem, u"A");
  OBJID w;
  wave(a, &w);
  OBJID set;
  spectrum(w, CLSID_CalcBandsSet, u"Bands", &set);
  const OBJID x = band(set, u"X", 1, 0, 1, u"");
  const OBJID y = band(set, u"Y", 1, 0, 1, u"");
  const OBJID b = point(elem, u"B");
  wave(b);
  show(elem);
  pointAt(0, 0)->put_Name(qx::Bstr(u"B").get());
  pointAt(0, 1)->put_Name(qx::Bstr(u"A").get());
  edited(pointAt(0, 0).get(), EN_TR_POINT_NAME);
  edited(pointAt(0, 1).get(), EN_TR_POINT_NAME);
  paramAt(0, 0, 0)->put_Name(qx::Bstr(u"Y").get());
  paramAt(0, 0, 1)->put_Name(qx::Bstr(u"X").get());
  edited(paramAt(0, 0, 0).get(), 0x2);
  edited(paramAt(0, 0, 1).get(), 0x2);
  EXPECT_EQ(apply(), S_OK);
  EXPECT_TRUE(reports.empty()) << (reports.empty() ? "" : reports.front());
  // The ids are compared with the new names, which proves that the same objects were renamed and
  // not replaced.
  EXPECT_EQ(grid()->GetObjectNameBstr(a), u"B");
  EXPECT_EQ(grid()->GetObjectNameBstr(b), u"A");
  EXPECT_EQ(grid()->GetObjectNameBstr(x), u"Y");
  EXPECT_EQ(grid()->GetObjectNameBstr(y), u"X");
}

// Two-channel points are three objects each. Deleting one removes its channels, creating one makes
// them, and a new direction renames the channel after it.
TEST_F(GridSaveTest, TwoChannelPointsCreatedDeletedAndRedirected) {
  const OBJID old = add(elem, u"Old", CLSID_MultiChanelPointNode);
  const OBJID ox = point(old, u"X", 15);
  const OBJID oy = point(old, u"Y", 16);
  const OBJID keep = add(elem, u"Keep", CLSID_MultiChanelPointNode);
  const OBJID kx = point(keep, u"X", 15);
  const OBJID ky = point(keep, u"Y", 16);
  show(elem);
  qx::ComPtr<IPointArray> pts;
  ASSERT_EQ(elementAt(0)->GetPoints(pts.put()), S_OK);
  ASSERT_EQ(pts->DeleteAt(0), S_OK);  // "Old" with both channels
  qx::ComPtr<IPoint> added;
  ASSERT_EQ(pts->Add(added.put()), S_OK);
  added->put_Channels(2);
  added->put_Name(qx::Bstr(u"Fresh").get());
  added->SetDirection(0, 9);
  added->SetDirection(1, 10);
  // "Keep": its channels now measure axially and tangentially.
  qx::ComPtr<IPoint> kp = pointAt(0, 0);
  // Both channels change at once, and the single direction bit covers the two.
  kp->SetDirection(0, 11);
  kp->SetDirection(1, 13);
  edited(kp.get(), EN_TR_POINT_DIR);
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(childNames(elem), (std::vector<std::u16string>{u"Keep", u"Fresh"}));
  EXPECT_EQ(grid()->GetObjectNameBstr(ox), u"");  // gone with its parent
  (void)oy;
  const std::vector<OBJID> fresh = childrenOf(elem, &CLSID_MultiChanelPointNode);
  ASSERT_EQ(fresh.size(), 2u);
  // The channel names follow the directions: 9 and 10 give H and V, 11 and 13 give A and T.
  EXPECT_EQ(childNames(fresh[1]), (std::vector<std::u16string>{u"H", u"V"}));
  // After the store the new row carries the full record of a two-channel point, 3 * 20 bytes, so
  // the next save finds its objects.
  EXPECT_EQ(userDataOf(pointAt(0, 1).get()).size(), 60u);
  EXPECT_EQ(childNames(keep), (std::vector<std::u16string>{u"A", u"T"}));
  // The records are looked up under the old ids: redirecting a channel keeps its object.
  EXPECT_EQ(templateOf<IPointTemplate>(kx, IID_IPointTemplate)->GetPtr()->direction_type_id, 11);
  EXPECT_EQ(templateOf<IPointTemplate>(ky, IID_IPointTemplate)->GetPtr()->direction_type_id, 13);
}

// Numbers are given anew after a store by the order in the grid. The old numbers 5, 9, 9 and 1
// become 1, 2, 2 and 3, the two channels of one point sharing theirs.
TEST_F(GridSaveTest, OrderAndNumberingAfterAStore) {
  const OBJID a = point(elem, u"A", 9, 5);
  const OBJID mp = add(elem, u"MP", CLSID_MultiChanelPointNode);
  const OBJID mx = point(mp, u"X", 15, 9);
  const OBJID my = point(mp, u"Y", 16, 9);
  const OBJID c = point(elem, u"C", 9, 1);
  // The element is linked below the model: the points below the model are numbered.
  const OBJID link = container->add(model, u"E1 link", CLSID_ElemModelNode);
  container->setLinkSource(link, elem);
  show(elem);
  qx::ComPtr<IPointArray> pts;
  ASSERT_EQ(elementAt(0)->GetPoints(pts.put()), S_OK);
  // Move C to the front: delete and add it again with its user data.
  const std::vector<BYTE> cData = userDataOf(pointAt(0, 2).get());
  // Deleting the row and adding one with the same user data looks like a move to the page: the
  // object behind it is kept, and C ends behind MP.
  ASSERT_EQ(pts->DeleteAt(2), S_OK);
  qx::ComPtr<IPoint> moved;
  ASSERT_NO_FATAL_FAILURE(addWithUserData(pts.get(), u"C", cData, moved));
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(childNames(elem), (std::vector<std::u16string>{u"A", u"MP", u"C"}));  // grid order: A, MP, C
  struct Number {
    OBJID id;
    LONG number;
  };
  for (const Number& n : {Number{a, 1}, Number{mx, 2}, Number{my, 2}, Number{c, 3}})
    EXPECT_EQ(templateOf<IPtLinkTemplate>(n.id, IID_IPtLinkTemplate)->GetPtr()->point_number, n.number);
  // The point number must also be named in the change bits of the write, or the storage would not
  // know that this field is meant.
  EXPECT_EQ(storages[c]->lastChanged & CH_PTLINK_point_number, CH_PTLINK_point_number);
}

// A point deleted and stored, then brought back (undo) with the user data of the object the store
// deleted: the next store makes it anew instead of leaving it unstored.
TEST_F(GridSaveTest, APointBackAfterItsObjectWasDeletedIsStoredAnew) {
  point(elem, u"A", 9);
  const OBJID b = point(elem, u"B");
  parameter(b, 201);
  show(elem);
  qx::ComPtr<IPointArray> pts;
  ASSERT_EQ(elementAt(0)->GetPoints(pts.put()), S_OK);
  // Keeps the record of B before it is deleted. After the first apply this id refers to an object
  // that no longer exists.
  const std::vector<BYTE> bData = userDataOf(pointAt(0, 1).get());
  ASSERT_EQ(pts->DeleteAt(1), S_OK);
  grid()->Callback()->SetChanged(TRUE);
  ASSERT_EQ(apply(), S_OK);
  ASSERT_EQ(childNames(elem), (std::vector<std::u16string>{u"A"}));
  qx::ComPtr<IPoint> back;
  ASSERT_NO_FATAL_FAILURE(addWithUserData(pts.get(), u"B", bData, back));
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(childNames(elem), (std::vector<std::u16string>{u"A", u"B"}));
  const std::vector<BYTE> stored = userDataOf(back.get());
  EXPECT_EQ(stored.size(), sizeof(OBJID));
  // The point has a new OBJID of the normal length, so it was created and the row now points to
  // the new object.
  EXPECT_NE(stored, bData);
}

TEST_F(GridSaveTest, RenamingAMultiChannelPointKeepsLongChannelNamesWhole) {
  point(elem, u"A");
  const OBJID mp = add(elem, u"MP", CLSID_MultiChanelPointNode);
  // A name of 300 characters shows whether a rename of the parent passes the channel names through
  // a buffer that would cut them.
  const std::u16string longName(300, u'x');
  point(mp, longName.c_str(), 15, 9);
  point(mp, u"Y", 16, 9);
  show(elem);
  edited(pointAt(0, 1).get(), EN_TR_POINT_NAME);
  pointAt(0, 1)->put_Name(qx::Bstr(u"MP2").get());
  EXPECT_EQ(apply(), S_OK);
  // Only the parent is renamed; its channels keep their names, which do not depend on it.
  EXPECT_EQ(childNames(elem), (std::vector<std::u16string>{u"A", u"MP2"}));
  EXPECT_EQ(childNames(mp), (std::vector<std::u16string>{longName, u"Y"}));
}

TEST_F(GridSaveTest, SignalTypeChangeRebuildsTheChannel) {
  const OBJID a = point(elem, u"A");
  OBJID w;
  wave(a, &w);
  OBJID set;
  spectrum(w, CLSID_CalcBandsSet, u"Bands", &set);
  band(set, u"B1", 2, 1, 2, u"100");
  const OBJID two = point(elem, u"Two");
  parameter(two, 201);
  add(two, u"Stray", CLSID_CalcBand);
  show(elem);
  qx::ComPtr<ISignal> s = signalOf(0, 0);
  // Changing the type from waveform to spectrum cannot be done in the existing object, because the
  // two have different classes. The old measurement is removed and a spectrum is made with the
  // values set here.
  s->put_SignalType(EN_SIGNAL_SPECTRUM);
  s->put_Samples(1600);
  s->put_HighFrequency(1000);
  s->put_LowFrequency(10);
  edited(pointAt(0, 0).get(), EN_TD_SIGNAL_SIGNALTYPE);
  // "Two" holds a parameter and another object: rebuilt as a parameter although its type stays.
  grid()->Callback()->SetChanged(TRUE);
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(childNames(a), (std::vector<std::u16string>{u"Spectrum"}));
  const OBJID sp = childrenOf(a).front();
  // The band moves along: it is created again below the new spectrum with its type and centre
  // text, although the user did not touch it.
  EXPECT_EQ(childNames(sp), (std::vector<std::u16string>{u"B1"}));
  SPECTRUMREC_tag* r = templateOf<ISpectrumTemplate>(sp, IID_ISpectrumTemplate)->GetPtr();
  EXPECT_EQ(r->lines, 1600);
  EXPECT_EQ(r->lines_system, 1600);
  EXPECT_EQ(r->low_frequency_system, 10.0f);
  // The same class of record serves envelope spectra, so the mark must be written as 0 for a plain
  // one.
  EXPECT_EQ(r->is_envelope, 0);
  const OBJID band1 = childrenOf(sp).front();
  IParamTemplate* bt = templateOf<IParamTemplate>(band1, IID_IParamTemplate);
  EXPECT_EQ(bt->GetPtr()->band_type_id, 2);
  EXPECT_EQ(std::u16string(bt->GetBandCentralFrequency()), u"100");
  // The stray band is gone, since a rebuilt channel holds just its own measurement.
  EXPECT_EQ(childNames(two), (std::vector<std::u16string>{u"Parameter"}));
}

// For this device the store also works out the values that the analyzer itself uses and keeps them
// beside the ones the user chose.
TEST_F(GridSaveTest, AnalyzerSystemFrequencies) {
  const OBJID e45 = elemModel(model, u"E45", kDevicePCX45);
  const OBJID wp = point(e45, u"W");
  OBJID w;
  wave(wp, &w);
  OBJID set;
  spectrum(w, CLSID_CalcBandsSet, u"Bands", &set);
  const OBJID sp = point(e45, u"S");
  spectrum(sp, CLSID_RetentionSpectrum, u"Spectrum");
  show(e45);
  ASSERT_EQ(grid()->DeviceType(), kDevicePCX45);
  struct Case {
    float high;
    float system;
  };
  // The expected values fit the nearest multiple of 32: 1000 / 32 = 31.25 gives 31 * 32 = 992, and
  // 1010 / 32 = 31.56 gives 32 * 32 = 1024. 1008 lies exactly halfway and takes the lower one.
  for (const Case& c : {Case{1000, 992}, Case{1010, 1024}, Case{1008, 992}}) {
    SCOPED_TRACE(c.high);
    signalOf(0, 0)->put_Samples(8192);
    signalOf(0, 0)->put_HighFrequency(c.high);
    edited(pointAt(0, 0).get(), EN_TD_SIGNAL_HIGHFREQ);
    EXPECT_EQ(apply(), S_OK);
    EXPECT_EQ(templateOf<IWaveTemplate>(w, IID_IWaveTemplate)->GetPtr()->high_frequency_system, c.system);
    // The bands set below the waveform must get the same device frequency as the wave record.
    EXPECT_EQ(templateOf<ISpectrumTemplate>(set, IID_ISpectrumTemplate)->GetPtr()->high_frequency_system, c.system);
  }
  qx::ComPtr<ISignal> s = signalOf(0, 1);
  s->put_Samples(1600);
  s->put_HighFrequency(1000);
  s->put_LowFrequency(10);
  edited(pointAt(0, 1).get(), EN_TD_SIGNAL_SAMPLES);
  EXPECT_EQ(apply(), S_OK);
  // The spectrum is fetched through its parent again, so the check holds whether or not the store
  // replaced the object.
  const OBJID spectrumObj = childrenOf(sp).front();
  SPECTRUMREC_tag* r = templateOf<ISpectrumTemplate>(spectrumObj, IID_ISpectrumTemplate)->GetPtr();
  EXPECT_EQ(r->lines_system, 1585);
  EXPECT_FLOAT_EQ(r->low_frequency_system, 10.0f);
  // The user's 1600 lines stay in the plain field; the device's own 1585 goes into the system
  // field alone.
  EXPECT_EQ(r->lines, 1600);
}

// Four bands with one edit each show how range type and centre are written back, followed by two
// changes of set points. Types 6 and 5 are the stored numbers of peak and peak-to-peak.
TEST_F(GridSaveTest, BandTypesCentralFrequenciesAndRegions) {
  const OBJID a = point(elem, u"A");
  OBJID w;
  wave(a, &w);
  OBJID set;
  spectrum(w, CLSID_CalcBandsSet, u"Bands", &set);
  const OBJID pk = band(set, u"Pk", 1, 0, 1, u"");
  const OBJID pp = band(set, u"PkPk", 1, 0, 1, u"");
  const OBJID rot = band(set, u"Rot", 2, 0, 1, u"");
  const OBJID zero = band(set, u"Zero", 2, 0, 1, u"7");
  PARAMREGIONREC_tag* r = region(pk, CLSID_ParamRegionAbsVal);
  r->Flags = PARAMREGION_FLAG_high_alarm_level;
  // An active region with an alarm level, so that there is something to delete once the levels are
  // cleared.
  r->is_active = 1;
  show(elem);
  struct Edit {
    LONG index;
    ULONG ranges;
    ULONG kind;
    float centre;
    ULONG rotation;
  };
  // The first two get a centre of 5 Hz, which their range types do not use and which must not be
  // stored. The third is twice the rotation 3. The fourth has the rotation number 0, which makes
  // no valid text.
  for (const Edit& e : {Edit{0, E_BAND_RANGES_PEAK, E_CENTRAL_FREQ_HZ, 5, 0},
                        Edit{1, E_BAND_RANGES_PEAKPEAK, E_CENTRAL_FREQ_HZ, 5, 0},
                        Edit{2, E_BAND_RANGES_ABSDEVIATION_HZ, E_CENTRAL_FREQ_ROTOR, 2, 3},
                        Edit{3, E_BAND_RANGES_RELDEVIATION_COEF, E_CENTRAL_FREQ_ROTOR, 2, 0}}) {
    qx::ComPtr<IParameter> p = paramAt(0, 0, e.index);
    p->put_BandRangesType(e.ranges);
    p->put_CentralFreqType(e.kind);
    p->put_CentralFrequency(e.centre);
    p->put_CentralFrequencyN(e.rotation);
    edited(p.get(), 0x8 | 0x20);
  }
  // Pk: every absolute level cleared. PkPk: the absolute change level alone, 2 days.
  qx::ComPtr<IParameter> p0 = paramAt(0, 0, 0);
  // Clears each bit of the mask that tells which levels are set, so the band has no set point
  // left.
  p0->ClearControlMask(~0u);
  edited(p0.get(), 0x1000);
  auto* editor = classes->created().back().get();
  // The fake addresses its objects by path. The mask is set directly to the change level and the
  // interval, and the values follow through the normal setters.
  editor->setNumber("elements[0].points[0].control[1]", "ControlMask", E_SET_DL | E_SET_T);
  qx::ComPtr<IParameter> p1 = paramAt(0, 0, 1);
  p1->put_LevelD(3);
  p1->put_TimeInterval(2);
  edited(p1.get(), 0x8000 | 0x20000);
  EXPECT_EQ(apply(), S_OK);
  EXPECT_TRUE(reports.empty()) << (reports.empty() ? "" : reports.front());
  EXPECT_EQ(templateOf<IParamTemplate>(pk, IID_IParamTemplate)->GetPtr()->band_type_id, 6);
  EXPECT_EQ(std::u16string(templateOf<IParamTemplate>(pk, IID_IParamTemplate)->GetBandCentralFrequency()), u"");
  EXPECT_EQ(templateOf<IParamTemplate>(pp, IID_IParamTemplate)->GetPtr()->band_type_id, 5);
  // The kind, the factor 2 and the rotation 3 are put together again as the text that loading
  // parses.
  EXPECT_EQ(std::u16string(templateOf<IParamTemplate>(rot, IID_IParamTemplate)->GetBandCentralFrequency()), u"$2*N3");
  // The old text "7" must be gone as well; an invalid centre is stored as an empty text and not
  // left at its former value.
  EXPECT_EQ(std::u16string(templateOf<IParamTemplate>(zero, IID_IParamTemplate)->GetBandCentralFrequency()), u"");
  // The centre refers to N3, so the store makes sure that the variables up to that number exist.
  // The element had none, hence N1 to N3.
  EXPECT_EQ(childNames(elem), (std::vector<std::u16string>{u"A", u"N1", u"N2", u"N3"}));
  // A region without a level is deleted and not stored empty.
  EXPECT_TRUE(childrenOf(pk, &CLSID_ParamRegionAbsVal).empty());
  const std::vector<OBJID> diff = childrenOf(pp, &CLSID_ParamRegionAbsDiff);
  ASSERT_EQ(diff.size(), 1u);
  PARAMREGIONREC_tag* d = templateOf<IParamRegionTemplate>(diff[0], IID_IParamRegionTemplate)->GetPtr();
  // One change level in the grid stands for both directions, so 3 is stored as the upper warning
  // level 3 and the lower one -3, both flagged. The two days become 172,800 seconds.
  EXPECT_EQ(d->high_warning_level, 3.0f);
  EXPECT_EQ(d->low_warning_level, -3.0f);
  EXPECT_EQ(d->is_active, 1);
  EXPECT_EQ(d->time_interval, 2 * 86400);
  EXPECT_EQ(d->Flags, PARAMREGION_FLAG_high_warning_level | PARAMREGION_FLAG_low_warning_level |
                          PARAMREGION_FLAG_time_interval);
  EXPECT_EQ(grid()->GetObjectNameBstr(diff[0]), u"Absolute change of alarm level");
}

// A measurement of a single value has one object for its set points, whatever number of rows the
// grid shows. Of the levels 10, 11 and 12 the first row's 10 must win.
TEST_F(GridSaveTest, AParameterMeasurementStoresTheFirstParametersSetPoints) {
  const OBJID a = point(elem, u"A");
  const OBJID par = parameter(a, 201);
  show(elem);
  qx::ComPtr<IParameterArray> control;
  pointAt(0, 0)->Control(control.put());
  for (int i = 0; i < 2; ++i) {
    qx::ComPtr<IParameter> extra;
    control->Add(extra.put());
  }
  auto* editor = classes->created().back().get();
  for (int k = 0; k < 3; ++k) {
    const std::string name = "elements[0].points[0].control[" + std::to_string(k) + "]";
    editor->setNumber(name, "ControlMask", E_SET_AP);
    // A different level per row shows which of them was stored.
    editor->setNumber(name, "HighAlarmLevel", 10.0 + k);
    edited(paramAt(0, 0, k).get(), 0x1000);
  }
  EXPECT_EQ(apply(), S_OK);
  const std::vector<OBJID> regions = childrenOf(par);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(templateOf<IParamRegionTemplate>(regions[0], IID_IParamRegionTemplate)->GetPtr()->high_alarm_level, 10.0f);
}

// Checks that a store touches no more than was edited: one deleted row removes its band with the
// region below it, and a changed filter writes the filter field alone.
TEST_F(GridSaveTest, ARemovedParameterAndAFilterOnlyEdit) {
  const OBJID a = point(elem, u"A");
  OBJID env;
  SPECTRUMREC_tag* r = spectrum(a, CLSID_RetentionEnvSpectrum, u"Envelope", &env);
  r->is_envelope = 1;
  r->filter_center_frequency = 500;
  const OBJID gone = band(env, u"Gone", 1, 0, 1, u"");
  region(gone, CLSID_ParamRegionAbsVal);
  const OBJID kept = band(env, u"Kept", 1, 0, 1, u"");
  show(elem);
  qx::ComPtr<IParameterArray> control;
  pointAt(0, 0)->Control(control.put());
  ASSERT_EQ(control->DeleteAt(0), S_OK);
  qx::ComPtr<IFilter> filter;
  ASSERT_EQ(signalOf(0, 0)->GetFilter(filter.put()), S_OK);
  filter->put_CentralFrequency(800);
  // A copy of the stored record. r points into the storage, so it shows the new values after the
  // store while before keeps the old ones.
  const SPECTRUMREC_tag before = *r;
  edited(pointAt(0, 0).get(), 0x1000000);
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(childrenOf(env), (std::vector<OBJID>{kept}));
  EXPECT_EQ(r->filter_center_frequency, 800.0f);
  EXPECT_EQ(storages[env]->lastChanged & CH_SPECTRUM_filter_center_frequency, CH_SPECTRUM_filter_center_frequency);
  // The bits of the other fields must be clear: naming them in the write would overwrite values
  // that the user did not change.
  EXPECT_EQ(storages[env]->lastChanged & 0x7FFF, 0u);  // nothing but the filter
  EXPECT_EQ(r->lines, before.lines);
  EXPECT_EQ(r->high_frequency, before.high_frequency);
  EXPECT_EQ(r->unit_type_id, before.unit_type_id);
}

// The page with the installed editor control: the grid shows the machine, the user adds a point
// with Ctrl+P and names it, the page stores it and shows it again after a reload.
class RealEditorPoints : public GridSaveTest {
 protected:
  // Besides the libraries of the base suite this one needs the real editor control; if it cannot
  // be registered, the suite stops here.
  static void SetUpTestSuite() {
    PointsGridTest::SetUpTestSuite();
    ASSERT_TRUE(qx::test::registerComponents({"RigEditor"}));
  }
  void SetUp() override {
    // Takes the fake classes out before a page is created. While they are registered, the
    // control's class ids would still lead to the fake.
    classes.reset();
    GridSaveTest::SetUp();
  }
  // The real control is a widget tree inside the form's container, so its table can be found by
  // its object name.
  QTableView* gridView() const {
    return grid()->GridForm()->ctrOleContainer->findChild<QTableView*>(QStringLiteral("MachineGrid"));
  }
};

TEST_F(RealEditorPoints, AUserAddsAPointAndItIsStored) {
  // A model for a PCX-25 collector (one channel); a general model offers no channel count to add.
  const OBJID m2 = container->add(container->root(), u"M2", CLSID_MachineNode);
  const OBJID model2 = add(m2, u"Model", CLSID_MachineModelNode);
  modelTemplate(model2, 3);
  // Hides the fixture's elem on purpose: this element belongs to the one-channel collector model
  // made above.
  const OBJID elem = elemModel(model2, u"E1", 3);
  const OBJID a = point(elem, u"A", 9);
  wave(a);
  TPointsGrid* g = show(elem);
  ASSERT_NE(g->GridForm(), nullptr);
  ASSERT_TRUE(g->GridForm()->HasControlObject());
  EXPECT_TRUE(reports.empty()) << (reports.empty() ? "" : reports.front());
  ASSERT_EQ(pointCount(0), 1);
  // From here on the test works with the widget as a user would, by key events, and uses the
  // grid's interfaces only to look at the result.
  QTableView* view = gridView();
  ASSERT_NE(view, nullptr);
  ASSERT_NE(g->GridForm()->controlWidget(), nullptr);
  // The editor's tool bar is there, its Add button on.
  QToolBar* bar = g->GridForm()->ctrOleContainer->findChild<QToolBar*>();
  ASSERT_NE(bar, nullptr);
  // The machine shown: the point's name in its row.
  bool shown = false;
  // The rows are searched because the table can have rows besides those of the points; the name
  // stands in column 3.
  for (int r = 0; r < view->model()->rowCount() && !shown; ++r)
    shown = view->model()->index(r, 3).data().toString() == QStringLiteral("A");
  EXPECT_TRUE(shown);

  view->setFocus();
  // The text is the control character that a keyboard delivers with Ctrl+P.
  QKeyEvent ctrlP(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier, QStringLiteral("\x10"));
  QApplication::sendEvent(view, &ctrlP);
  ASSERT_EQ(pointCount(0), 2);
  // The new point's name cell is current: the user types a name and presses Enter.
  auto send = [&](int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    // While a cell is being edited the keys belong to its line edit, otherwise to the table. The
    // receiver is therefore looked up for each key: the first letter opens the editor and the rest
    // goes into it.
    QWidget* to = view;
    for (QLineEdit* e : view->findChildren<QLineEdit*>())
      if (!e->isHidden()) to = e;
    QApplication::sendEvent(to, &press);
  };
  send(Qt::Key_B, QStringLiteral("B"));
  for (QChar c : QStringLiteral("earing 2")) send(0, QString(c));
  send(Qt::Key_Return, QStringLiteral("\r"));
  // No test code sets the flag here, so this proves that the real control reports its edits to the
  // page's callback.
  EXPECT_TRUE(g->Callback()->GetChanged());
  EXPECT_EQ(apply(), S_OK);
  EXPECT_TRUE(reports.empty()) << (reports.empty() ? "" : reports.front());
  EXPECT_EQ(childNames(elem), (std::vector<std::u16string>{u"A", u"Bearing 2"}));
  // The naming undone after the store: the stored point object is renamed back, not deleted with
  // what it holds and made anew.
  const std::vector<std::u16string> before = childNames(elem);
  const std::vector<OBJID> stored = childrenOf(elem);
  QKeyEvent ctrlZ(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"));
  // The undo takes back the naming in the grid while the object already exists in the container
  // under "Bearing 2".
  QApplication::sendEvent(view, &ctrlZ);
  ASSERT_NE(nameOf(pointAt(0, 1).get()), u"Bearing 2");
  const std::u16string undone = nameOf(pointAt(0, 1).get());
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(childNames(elem), (std::vector<std::u16string>{u"A", undone}));
  // Equal ids mean that the object was renamed. An object made anew would have lost its
  // measurements and would show another id here.
  EXPECT_EQ(childrenOf(elem), stored);
  QKeyEvent ctrlY(QEvent::KeyPress, Qt::Key_Y, Qt::ControlModifier, QStringLiteral("\x19"));
  QApplication::sendEvent(view, &ctrlY);
  EXPECT_EQ(apply(), S_OK);
  // The redo is stored the same way, again in the existing object.
  EXPECT_EQ(childNames(elem), before);
  EXPECT_EQ(childrenOf(elem), stored);
  show(elem);
  ASSERT_EQ(pointCount(0), 2);
  EXPECT_EQ(nameOf(pointAt(0, 1).get()), u"Bearing 2");
}

// With GoOn, faulty rows are reported and the rest of the store continues, so the apply still
// succeeds. With Stop, the first one ends it.
TEST_F(GridSaveTest, BadInputGoesThroughTheCheck) {
  const OBJID a = point(elem, u"A");
  OBJID w;
  wave(a, &w);
  OBJID set;
  spectrum(w, CLSID_CalcBandsSet, u"Bands", &set);
  band(set, u"B", 1, 0, 1, u"");
  point(elem, u"C");
  show(elem);
  // A range type outside the known ones, and a point with three channels: one bad value in a
  // parameter and one in a point.
  paramAt(0, 0, 0)->put_BandRangesType(7);
  edited(paramAt(0, 0, 0).get(), 0x8);
  pointAt(0, 1)->put_Channels(3);
  edited(pointAt(0, 1).get(), EN_TR_POINT_CODE);
  EXPECT_EQ(apply(), S_OK);
  EXPECT_TRUE(reported("E_FAIL"));
  EXPECT_TRUE(reported("kHrBadEnvironment"));

  // Stopping at a failure ends the store with E_FAIL and the internal-error box; the masks of
  // the points not yet stored stay for the next save.
  reports.clear();
  decision = HrDecision::Stop;
  pointAt(0, 1)->put_Channels(1);
  const std::vector<BYTE> bad(30, 1);
  // The first row gets a record of an odd length, so the store stops before it reaches the second
  // row.
  pointAt(0, 0)->SetUserData(bad.data(), 30);
  edited(pointAt(0, 1).get(), EN_TR_POINT_CODE);
  boxes.clear();
  EXPECT_EQ(apply(), E_FAIL);
  EXPECT_TRUE(reported("kHrBadLength"));
  EXPECT_EQ(boxesWithText(u"internal").size(), 1u);
  ULONG m = 0;
  pointAt(0, 1)->GetChanged(&m);
  // The mask of the second point is still set and the grid still counts as changed. Clearing them
  // early would lose the edit at the next save.
  EXPECT_NE(m, 0u);
  EXPECT_TRUE(grid()->Callback()->GetChanged());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// ---- screenshot ----

using ScreenshotPointsGrid = PointsGridTest;

// The machine editor control is a stand-in without a window here, so the page is shown for a
// machine without a model: the container form with the page and its reason text.
TEST_F(ScreenshotPointsGrid, MachineWithoutModelPage) {
  const OBJID bare = container->add(container->root(), u"Bare", CLSID_MachineNode);
  TPointsGrid* g = show(bare, CLSID_ElemPointsViewer);
  ASSERT_NE(g->ContainerForm(), nullptr);
  // A fixed size makes the picture comparable between runs.
  g->ContainerForm()->resize(640, 420);
  g->ContainerForm()->show();
  const QImage image = qx::test::screenshot(g->ContainerForm(), "pointsgrid_nomodel");
  ASSERT_NE(g->GridForm(), nullptr);
  EXPECT_TRUE(qx::test::look::shows(g->ContainerForm(), g->GridForm()));
  // The reason text must be the only thing on the page, since no editor control has been created.
  pvtest::expectReasonOnly(g->ContainerForm(), *g->GridForm(), image, QStringLiteral("Machine Model is not chosen."));
}

// ---- collector route editor ----

// A grid point of a stand-alone editor's grid, for the route point helpers.
class RouteGridPoints {
 public:
  // Builds an editor on its own, without a page, with one element whose points the tests fill. The
  // fields keep the interfaces of the whole chain alive together with the editor.
  RouteGridPoints() {
    editor = qx::fakes::FakeRigEditor::create();
    EXPECT_EQ(editor->GetGrid(grid.put()), S_OK);
    EXPECT_EQ(grid->GetElementsArray(elements.put()), S_OK);
    EXPECT_EQ(elements->Add(element.put()), S_OK);
    EXPECT_EQ(element->GetPoints(points.put()), S_OK);
  }
  // Adds a row whose user data is made of the given ids. An empty list leaves the row without a
  // record, which is the case of a point that belongs to no route entry.
  qx::ComPtr<IPoint> add(std::initializer_list<OBJID> key) {
    qx::ComPtr<IPoint> p;
    EXPECT_EQ(points->Add(p.put()), S_OK);
    if (key.size()) {
      const std::vector<BYTE> b = bytesOf(key);
      EXPECT_EQ(p->SetUserData(b.data(), static_cast<ULONG>(b.size())), S_OK);
    }
    return p;
  }
  qx::ComPtr<qx::fakes::FakeRigEditor> editor;
  qx::ComPtr<IRigEditorGrid> grid;
  qx::ComPtr<IElementArray> elements;
  qx::ComPtr<IElement> element;
  qx::ComPtr<IPointArray> points;
};

// A distinct id for each number, with the rest zero. Two of its fields carry the number, so ids
// that were mixed up field by field would be noticed.
OBJID routeTestId(BYTE n) {
  OBJID id{};
  id.guid.Data1 = n;
  id.offset = n;
  return id;
}

// The length of the record alone decides how it is read: 20 bytes are one channel, 40 two separate
// points, and 60 two channels followed by their common point.
TEST(RoutePointKeys, LengthsGiveChannelsAndIdentities) {
  RouteGridPoints g;
  const OBJID a = routeTestId(1), b = routeTestId(2), c = routeTestId(3);
  struct Case {
    const char* what;
    qx::ComPtr<IPoint> point;
    HRESULT hr;
    ULONG channels;
    OBJID row, ch0, ch1;
  } cases[] = {
      {"20 bytes: one point", g.add({a}), S_OK, 1, a, a, INVALID_OBJID},
      {"40 bytes: a pair", g.add({a, b}), S_OK, 2, a, a, b},
      {"60 bytes: a two-channel point", g.add({a, b, c}), S_OK, 2, c, a, b},
      {"no key", g.add({}), S_FALSE, 0, INVALID_OBJID, INVALID_OBJID, INVALID_OBJID},
  };
  // row is the id the route stores for the entry. For three ids it is the last one, for a pair the
  // first, and for a single point it equals the channel.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RoutePointKey key;
    EXPECT_EQ(ReadRoutePointKey(k.point.get(), &key), k.hr);
    EXPECT_EQ(key.channels, k.channels);
    EXPECT_EQ(key.row, k.row);
    EXPECT_EQ(key.channel[0], k.ch0);
    EXPECT_EQ(key.channel[1], k.ch1);
  }
  // A foreign length is not a route point.
  qx::ComPtr<IPoint> odd = g.add({});
  const BYTE thirty[30] = {1};
  ASSERT_EQ(odd->SetUserData(thirty, 30), S_OK);
  RoutePointKey key;
  EXPECT_EQ(ReadRoutePointKey(odd.get(), &key), S_FALSE);
  // The length is reported as 0, so a caller cannot go on to read ids from the odd bytes.
  EXPECT_EQ(key.length, 0u);
}

// Compares the record byte by byte, because routes store it in this form and a moved field would
// make stored routes unreadable.
TEST(RouteTransducerRecord, BytesOfTheRecord) {
  const OBJID model = routeTestId(7);
  auto bytesOfRecord = [](const ROUTE_TRANSDUCER_tag& r) {
    const BYTE* b = reinterpret_cast<const BYTE*>(&r);
    return std::vector<BYTE>(b, b + qx::route::kTransducerSize);
  };
  // The expected layout: 20 bytes of model id, two floats at 20 and 24, then the serial number
  // from byte 28 with two bytes per character. With 1151 characters it ends at 28 + 2302 = 2330,
  // which leaves bytes 2330 and 2331 for the terminator.
  auto expected = [&](const OBJID& m, float s, float d, size_t serialChars) {
    std::vector<BYTE> out(qx::route::kTransducerSize, 0);
    std::memcpy(out.data(), &m, 20);
    // Without a model the rest stays zero, whatever was passed in.
    if (m == INVALID_OBJID) return out;
    std::memcpy(out.data() + 20, &s, 4);
    std::memcpy(out.data() + 24, &d, 4);
    for (size_t i = 0; i < serialChars; ++i) {
      const char16_t ch = static_cast<char16_t>(u'A' + i % 26);
      std::memcpy(out.data() + 28 + 2 * i, &ch, 2);
    }
    return out;
  };
  std::u16string serial;
  // The letters run from A to Z again and again, so a copy shifted by one character would not
  // match.
  for (size_t i = 0; i < 1200; ++i) serial.push_back(static_cast<char16_t>(u'A' + i % 26));
  ROUTE_TRANSDUCER_tag r;
  BuildRouteTransducerRecord(model, 1.5f, -2.0f, serial.data(), 1151, &r);
  EXPECT_EQ(bytesOfRecord(r), expected(model, 1.5f, -2.0f, 1151));
  // A longer serial number is cut to 1151 characters, so the terminator stays inside the record.
  BuildRouteTransducerRecord(model, 1.5f, -2.0f, serial.data(), 1200, &r);
  const std::vector<BYTE> cut = bytesOfRecord(r);
  EXPECT_EQ(cut, expected(model, 1.5f, -2.0f, 1151));
  EXPECT_EQ(cut[2330], 0);
  EXPECT_EQ(cut[2331], 0);
  // No model: only the invalid identity, the other fields zero.
  BuildRouteTransducerRecord(INVALID_OBJID, 1.5f, -2.0f, serial.data(), 10, &r);
  EXPECT_EQ(bytesOfRecord(r), expected(INVALID_OBJID, 0, 0, 0));
}

// A route's transducer and rotation interfaces, recording their calls.
class RecordingRoute final : public qx::ComObject<RecordingRoute, IRouteTransducer, IRouteRotate> {
 public:
  // Records the call first and then looks for a failure set for the point, so a refused write is
  // still visible in transducers.
  HRESULT SetTransducer(OBJID point, const ROUTE_TRANSDUCER_tag* data) override {
    transducers.emplace_back(point, *data);
    for (const auto& [id, hr] : failures)
      if (id == point) return hr;
    return S_OK;
  }
  // A point without a stored record is answered with E_INVALIDARG, which the page has to take as
  // "no transducer yet".
  HRESULT GetTransducer(OBJID point, ROUTE_TRANSDUCER_tag* data) override {
    for (const auto& [id, r] : stored)
      if (id == point) {
        *data = r;
        return S_OK;
      }
    return E_INVALIDARG;
  }
  HRESULT SetRotatePoint(OBJID point, OBJID rotate) override {
    rotations.emplace_back(point, rotate);
    return S_OK;
  }
  // Succeeds for a point without a rotation source too; the invalid id is what tells that there is
  // none.
  HRESULT GetRotatePoint(OBJID point, OBJID* out) override {
    *out = INVALID_OBJID;
    for (const auto& [id, source] : sources)
      if (id == point) *out = source;
    return S_OK;
  }
  std::vector<std::pair<OBJID, OBJID>> sources;
  std::vector<std::pair<OBJID, ROUTE_TRANSDUCER_tag>> transducers;
  std::vector<std::pair<OBJID, OBJID>> rotations;
  // Keyed by point, so one channel can fail while the other one is written.
  std::vector<std::pair<OBJID, HRESULT>> failures;
  std::vector<std::pair<OBJID, ROUTE_TRANSDUCER_tag>> stored;
};

// The container's tag look-up.
class RouteTags final : public qx::ComObject<RouteTags, IObjectTag> {
 public:
  HRESULT GetTag(const OBJID*, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetTag(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetTypeTag(const OBJID*, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetTypeTag(const OBJID*, DWORD) override { return E_NOTIMPL; }
  // An unknown tag is S_FALSE with the invalid id, not an error, so callers have to look at more
  // than FAILED.
  HRESULT FindByTag(DWORD tag, OBJID* out) override {
    auto it = tags.find(tag);
    *out = it == tags.end() ? INVALID_OBJID : it->second;
    return it == tags.end() ? S_FALSE : S_OK;
  }
  std::map<DWORD, OBJID> tags;
};

// Saves one grid point after another into the same recording route. The rotation is written once
// per route entry and the transducer once per channel.
TEST(SaveToRouteTransducerTest, ModelsRotationsAndFailedWrites) {
  RouteGridPoints g;
  auto container = qx::makeObject<RouteTags>();
  const OBJID tacho = routeTestId(77);
  container->tags[77] = tacho;
  TPointTrsModelList models;
  auto m = std::make_unique<tagPointTrsModel>();
  // The grid knows a model by this number while the route stores its OBJID, so the list translates
  // between them.
  m->nModelId = 5;
  m->objid = routeTestId(50);
  models.Add(std::move(m));
  auto route = qx::makeObject<RecordingRoute>();
  SaveToRouteTransducer save(route.get(), route.get(), &models, container.get());
  const OBJID a = routeTestId(1), b = routeTestId(2), c = routeTestId(3);

  // A two-channel point: the rotation for the point itself, the transducers for its channels;
  // a known model with its fields, an unknown one as no model (not the list's first model).
  qx::ComPtr<IPoint> two = g.add({a, b, c});
  // Zero is the choice "no rotation source" and is written as the invalid id, which clears what
  // the route had.
  ASSERT_EQ(two->put_Rotation(0), S_OK);
  qx::ComPtr<ITransducer> t0, t1;
  ASSERT_EQ(two->Transducer(0, t0.put()), S_OK);
  ASSERT_EQ(two->Transducer(1, t1.put()), S_OK);
  t0->put_ModelID(5);
  t0->put_SensitivityVal(100.f);
  t0->put_SerialNumber(qx::Bstr(u"SN1").get());
  // Model 9 is not in the list. The record then goes out as "no model" with a sensitivity of 0,
  // although 3 was set in the grid.
  t1->put_ModelID(9);
  t1->put_SensitivityVal(3.f);
  ULONG written = 0;
  EXPECT_EQ(save(two.get(), &written), S_OK);
  EXPECT_EQ(written, 2u);
  ASSERT_EQ(route->rotations.size(), 1u);
  // The rotation belongs to c, the third id of the record, and not to one of the channels.
  EXPECT_EQ(route->rotations[0], std::make_pair(c, INVALID_OBJID));
  ASSERT_EQ(route->transducers.size(), 2u);
  EXPECT_EQ(route->transducers[0].first, a);
  EXPECT_EQ(route->transducers[0].second.transducer, routeTestId(50));
  EXPECT_EQ(route->transducers[0].second.transducer_sense, 100.f);
  EXPECT_EQ(std::u16string(route->transducers[0].second.transducer_ser_num), u"SN1");
  EXPECT_EQ(route->transducers[1].first, b);
  EXPECT_EQ(route->transducers[1].second.transducer, INVALID_OBJID);
  EXPECT_EQ(route->transducers[1].second.transducer_sense, 0.f);

  // A pair: rotation by tag for the first point; the first failed write is answered after the
  // second channel was tried.
  route->rotations.clear();
  route->transducers.clear();
  route->failures.emplace_back(a, E_ACCESSDENIED);
  qx::ComPtr<IPoint> pair = g.add({a, b});
  ASSERT_EQ(pair->put_Rotation(77), S_OK);
  EXPECT_EQ(save(pair.get(), &written), E_ACCESSDENIED);
  // Two entries although the first write failed: the second channel must not lose its transducer
  // because of the first.
  EXPECT_EQ(route->transducers.size(), 2u);
  ASSERT_EQ(route->rotations.size(), 1u);
  EXPECT_EQ(route->rotations[0], std::make_pair(a, tacho));

  // -1 and an unknown tag leave the stored source alone; a point without key is skipped.
  route->rotations.clear();
  route->failures.clear();
  qx::ComPtr<IPoint> one = g.add({a});
  // All bits set means that the rotation is not known, and 12345 is a tag that the container
  // cannot find. Writing either would wipe the stored source, so the rotation is not written at
  // all.
  for (ULONG rotation : {0xFFFFFFFFu, 12345u}) {
    ASSERT_EQ(one->put_Rotation(rotation), S_OK);
    EXPECT_EQ(save(one.get(), &written), S_OK);
  }
  EXPECT_TRUE(route->rotations.empty());
  EXPECT_EQ(save(g.add({}).get(), &written), S_FALSE);
  SaveToRouteTransducer none(nullptr, nullptr, &models, container.get());
  // A route object without these interfaces has nothing to save to, which is answered like a point
  // without a key.
  EXPECT_EQ(none(one.get(), &written), S_FALSE);
}

// Checks the two tables behind the route editor's display without creating a page.
TEST(RouteEditorTables, HiddenGroupsAndControlStates) {
  TPointsGridForm base;
  struct Groups {
    LONG kind;
    ULONG mask;
  } groups[] = {{kDevicePCX25, 0x138}, {kDevicePCX45, 0x138}, {kDeviceDRK220, 0x138}, {kDeviceDRK210, 0x13A},
                {kDeviceDRK740, 0x38}};
  for (const Groups& k : groups) {
    SCOPED_TRACE(k.kind);
    // The groups that the points grid hides for a device kind are passed in, and the route
    // editor's own are worked into them; the mask is the combined result.
    EXPECT_EQ(RouteHiddenGroups(base.GetHiddenGroups(k.kind), k.kind), k.mask);
  }
  // loaded, editing, route map, has routes, kind
  auto s = RouteControlStatesOf(true, true, false, true, kDeviceDRK740);
  EXPECT_TRUE(s.routesCombo && s.newRoute && s.renameRoute && s.deleteRoute && s.makeReport && s.editModels &&
              s.manualInputs && s.synchroHint);
  EXPECT_FALSE(s.printReport || s.pointButtons || s.uncheckManualInputs);
  // While the route map is shown the grid cannot be edited, so the route commands close and
  // printing opens.
  s = RouteControlStatesOf(true, true, true, true, kDevicePCX25);  // the route map shown
  EXPECT_TRUE(s.routesCombo && s.makeReport && s.printReport);
  EXPECT_FALSE(s.newRoute || s.renameRoute || s.deleteRoute || s.editModels || s.synchroHint);
  // Without a route there is nothing to choose or report, but creating one must stay possible. The
  // manual-input boxes are also unchecked, because their state belongs to a route.
  s = RouteControlStatesOf(true, true, false, false, kDevicePCX25);  // no routes
  EXPECT_FALSE(s.routesCombo || s.makeReport || s.printReport || s.manualInputs || s.renameRoute);
  EXPECT_TRUE(s.newRoute && s.uncheckManualInputs);
  // In analysis mode nothing that changes the route is open, even though it is loaded.
  s = RouteControlStatesOf(true, false, false, true, kDeviceDRK740);  // analysis mode
  EXPECT_FALSE(s.newRoute || s.editModels || s.manualInputs || s.synchroHint);
  s = RouteControlStatesOf(false, true, false, true, kDeviceDRK740);  // loading
  EXPECT_FALSE(s.routesCombo || s.newRoute || s.makeReport);
}

class RouteEditorTest : public RoutePointsTest {
 protected:
  TCollectorRouteEditor* editor() const { return dynamic_cast<TCollectorRouteEditor*>(page->page); }
  // Shows the device with the route editor's class. The base fixture's helpers keep working on the
  // result, since the editor is a points grid as well.
  TCollectorRouteEditor* showRoutes(const OBJID& device) {
    show(device, CLSID_CollectorRouteEditor);
    return editor();
  }
  // The portable device template `device` stands for, as the device's storage hands it out.
  void giveTemplate(const OBJID& device, pvtest::DrkTemplate* t) {
    // The template implements several interfaces, so the cast to IUnknown goes through the one
    // under which it is stored. The object itself is owned by the test.
    storages[device]->templates[IID_IQXPLPortableDevTemplate3] =
        qx::ComPtr<IUnknown>(static_cast<IUnknown*>(static_cast<IQXPLPortableDevTemplate3*>(t)));
  }
  // The entries as the user sees them, in order, for comparison with the container's routes.
  QStringList comboItems() {
    QStringList out;
    QComboBox* c = editor()->RouteForm()->RoutesComboBox;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
  }
};

// Plant and shop names that read as markup ("<B>", "<i>" are tags) are shown as written in the
// route's header.
TEST_F(RouteEditorTest, TheHeaderShowsNamesAsWritten) {
  const OBJID plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
  const OBJID north = container->add(plants, u"North <B>", CLSID_PlantNode);
  const OBJID collector = add(container->add(north, u"<i>Shop</i>", CLSID_SegmentNode), u"PCX", CLSID_CollectorPCX25);
  container->add(collector, u"Pumps", CLSID_RouteNode);
  TCollectorRouteEditor* e = showRoutes(collector);
  ASSERT_NE(e->RouteForm(), nullptr);
  // Asks for the accessible name rather than the label's text: text() returns the string as it was
  // set, while the accessible name tells what the label presents. Markup that was interpreted
  // would be gone from it.
  auto shown = [](QLabel* label) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
    return a ? a->text(QAccessible::Name) : QString();
  };
  EXPECT_EQ(shown(e->RouteForm()->PlantPathLabel), QStringLiteral("North <B>"));
  EXPECT_EQ(shown(e->RouteForm()->SegmentNameLabel), QStringLiteral("<i>Shop</i>"));
}

TEST_F(RouteEditorTest, RowsAndConstruction) {
  std::vector<const tagFactoryData*> rows;
  // The class has two rows with the same description and served classes. They differ in the
  // priority, 100 and 2200.
  for (size_t i = 0; i < kPageClassTableSize; ++i)
    if (*kPageClassTable[i].pClsid == CLSID_CollectorRouteEditor) rows.push_back(&kPageClassTable[i]);
  ASSERT_EQ(rows.size(), 2u);
  for (const tagFactoryData* r : rows) {
    EXPECT_EQ(std::u16string(r->pszDescription), u"Collector Route Editor");
    EXPECT_EQ(std::u16string(r->pszIcon), u",ICON_ROUTENODE");
    EXPECT_EQ(r->dwLocaleNameId, 17109u);
    EXPECT_EQ(r->dwViewerGroupNumber, 1u);
    std::vector<GUID> served;
    for (const GUID* const* g = r->ppServedClasses; *g; ++g) served.push_back(**g);
    EXPECT_EQ(served, (std::vector<GUID>{CLSID_CollectorPCX45, CLSID_CollectorPCX25, CLSID_CollectorDRK210,
                                         CLSID_CollectorDRK220, CLSID_CollectorDRK740, CLSID_CollectorSockets}));
  }
  EXPECT_EQ(rows[0]->dwViewerPriority, 100u);
  EXPECT_EQ(rows[1]->dwViewerPriority, 2200u);
  open(pcx, CLSID_CollectorRouteEditor);
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(editor()->ServedClass(), CLSID_RouteNode);
  EXPECT_FALSE(editor()->OpensStorage());
  // -1 stands for "no route chosen"; a bound page that has not been shown has not read its routes.
  EXPECT_EQ(editor()->CurrentRouteIndex(), -1);
}

// The page keeps the chosen route by its index in the list of routes, and the combo box must have
// the same entries in the same order, because the box's index is used for both.
TEST_F(RouteEditorTest, RoutesInTheComboBoxAndTheChosenRouteKept) {
  const OBJID r1 = container->add(pcx, u"R1", CLSID_RouteNode);
  const OBJID r2 = container->add(pcx, u"R2", CLSID_RouteNode);
  const OBJID r3 = container->add(pcx, u"R3", CLSID_RouteNode);
  TCollectorRouteEditor* e = showRoutes(pcx);
  ASSERT_NE(e->RouteForm(), nullptr);
  EXPECT_EQ(comboItems(), (QStringList{"R1", "R2", "R3"}));
  EXPECT_EQ(e->CurrentRoute(), r1);
  EXPECT_EQ(e->GetGridEditedOBJID(), r1);

  // The third chosen and applied stays chosen after the reload.
  e->RouteForm()->RoutesComboBox->setCurrentIndex(2);
  // Setting the index moves only the box; this call makes the page follow it.
  e->RouteSelected();
  EXPECT_EQ(e->CurrentRoute(), r3);
  EXPECT_EQ(page->eo()->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(page->eo()->Command(F_EO_SHOW), S_OK);
  // The second show builds the lists again, and the remembered index 2 still points to R3.
  EXPECT_EQ(e->CurrentRouteIndex(), 2);
  EXPECT_EQ(e->RouteForm()->RoutesComboBox->currentIndex(), 2);
  EXPECT_EQ(e->CurrentRoute(), r3);

  // A route whose name cannot be read is left out of both lists; the remembered index beyond
  // them falls back to the first route.
  container->failFrom("GetObjectName", 3, E_FAIL);
  // The third name request fails, so two routes are left. The index 2 lies beyond them and becomes
  // 0.
  e->FillGrid(true);
  container->failFrom("GetObjectName", 1, S_OK);
  EXPECT_EQ(comboItems(), (QStringList{"R1", "R2"}));
  EXPECT_EQ(e->Routes(), (std::vector<OBJID>{r1, r2}));
  EXPECT_EQ(e->CurrentRouteIndex(), 0);
  EXPECT_EQ(e->CurrentRoute(), r1);
  (void)r2;

  // Unbinding forgets the list and the index, so nothing of this device can appear on the next
  // one.
  EXPECT_EQ(page->eo()->UnbindFromObject(), S_OK);
  EXPECT_EQ(e->CurrentRouteIndex(), -1);
  EXPECT_TRUE(e->Routes().empty());
  EXPECT_EQ(e->CurrentRoute(), INVALID_OBJID);
}

TEST_F(RouteEditorTest, ADeviceWithoutRoutes) {
  TCollectorRouteEditor* e = showRoutes(pcx);
  ASSERT_NE(e->RouteForm(), nullptr);
  TCollectorRouteEditorForm* f = e->RouteForm();
  EXPECT_EQ(f->RoutesComboBox->count(), 0);
  EXPECT_FALSE(f->RoutesComboBox->isEnabled());
  EXPECT_EQ(e->CurrentRouteIndex(), -1);
  // With no route to edit, the grid works on the device itself.
  EXPECT_EQ(e->GetGridEditedOBJID(), pcx);
  EXPECT_FALSE(f->chkManualRotationsInput->isEnabled());
  EXPECT_FALSE(f->chkManualRotationsInput->isChecked());
  EXPECT_FALSE(f->MovePointUp->isEnabled());
  // A click on the label of a disabled check box changes nothing; an enabled one toggles.
  f->LabelClicked(f->lblManualRotationsInput);
  EXPECT_FALSE(f->chkManualRotationsInput->isChecked());
  // The box is enabled by hand to show the other half: a label click toggles an enabled box.
  f->InspPathCheckBox->setEnabled(true);
  f->LabelClicked(f->InspPathLabel);
  EXPECT_TRUE(f->InspPathCheckBox->isChecked());
}

// Only a plants root in analysis mode closes editing. Without a plants root the mode says nothing,
// and the routes can be edited.
TEST_F(RouteEditorTest, EditingFlagFollowsTheContainerMode) {
  container->add(pcx, u"R1", CLSID_RouteNode);
  struct Case {
    const char* what;
    bool plantsRoot;
    DWORD mode;
    bool editing;
  } cases[] = {{"analysis mode", true, 1, false}, {"other mode", true, 0, true}, {"no plants root", false, 1, true}};
  OBJID root = INVALID_OBJID;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The root is added or removed to match the case, so the order of the cases can be changed.
    if (k.plantsRoot && root == INVALID_OBJID) root = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
    if (!k.plantsRoot && root != INVALID_OBJID) {
      ASSERT_EQ(container->DeleteObject(&root), S_OK);
      root = INVALID_OBJID;
    }
    ASSERT_EQ(container->setMode(k.mode), S_OK);
    TCollectorRouteEditor* e = showRoutes(pcx);
    ASSERT_NE(e->RouteForm(), nullptr);
    EXPECT_EQ(e->Editing(), k.editing);
    EXPECT_EQ(e->RouteForm()->EditRegime(), k.editing);
    // The folder button is hidden altogether outside editing, whereas the edit beside it stays
    // visible and is disabled.
    EXPECT_EQ(e->RouteForm()->DirSelectButton->isHidden(), !k.editing);
    EXPECT_EQ(e->RouteForm()->InspPathEdit->isEnabled(), k.editing);
    const std::vector<std::string> calls = classes->created().back()->log()->calls();
    // The grid has to be told as well: its regime and the mask of blocked actions must follow the
    // page's flag, or rows could still be changed there.
    const std::string regime = k.editing ? "grid.SetRegime(1,0)" : "grid.SetRegime(2,0)";
    const std::string actions = k.editing ? "grid.DisableActions(0xFFF3)" : "grid.DisableActions(0xFFFF)";
    EXPECT_NE(std::find(calls.begin(), calls.end(), regime), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), actions), calls.end());
  }
}

// The sink is called by the grid in the middle of its own event handling. A selection can open
// boxes or delete rows, so it is posted and handled once the grid has returned.
TEST_F(RouteEditorTest, TheSinkPostsSelectionsAndCountsChanges) {
  const OBJID drk = container->add(container->root(), u"DRK", CLSID_CollectorDRK740);
  container->add(drk, u"R1", CLSID_RouteNode);
  TCollectorRouteEditor* e = showRoutes(drk);
  ICB_obj* sink = e->Callback();
  // These two states are no edits and leave the flag clear.
  for (ULONG state : {1u, 100u}) {
    sink->SetChanged(FALSE);
    EXPECT_EQ(sink->StateChanged(state, nullptr), S_FALSE);
    EXPECT_FALSE(sink->GetChanged());
  }
  for (ULONG state = 2; state <= 8; ++state) {
    sink->SetChanged(FALSE);
    EXPECT_EQ(sink->StateChanged(state, nullptr), state == 2 ? S_OK : S_FALSE);
    EXPECT_TRUE(sink->GetChanged());
  }
  RouteGridPoints g;
  qx::ComPtr<IPoint> p = g.add({a1});
  // The point is lent for the call; the posted selection keeps a reference of its own.
  EXPECT_EQ(sink->StateChanged(E_MV_STATE_POINTSELECTED, p.get()), S_FALSE);
  EXPECT_EQ(e->PendingPoint(), nullptr);  // posted, not run yet
  QCoreApplication::sendPostedEvents();
  // The test's own pointer is compared with the page's, so the point that was lent survived until
  // the event ran.
  EXPECT_EQ(e->PendingPoint(), p.get());

  // A selection posted to a form the page has since replaced runs nothing (and the point chosen
  // on the replaced grid is forgotten with it).
  qx::ComPtr<IPoint> q = g.add({a2});
  // This event is still waiting when the next line replaces the form; it must find out that its
  // form is gone.
  EXPECT_EQ(sink->StateChanged(E_MV_STATE_POINTSELECTED, q.get()), S_FALSE);
  EXPECT_EQ(page->eo()->Command(F_EO_SHOW), S_OK);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(e->PendingPoint(), nullptr);
  // And one whose page has gone neither runs nor leaks.
  EXPECT_EQ(sink->StateChanged(E_MV_STATE_POINTSELECTED, q.get()), S_FALSE);
  // Destroys the page with one more event waiting. Running the events afterwards must not touch
  // the old page.
  page.reset();
  QCoreApplication::sendPostedEvents();
}

// A route lists what the collector has to measure. The last argument of band is the attribute
// word: 1 marks the first band as measured, 0 leaves the second as calculated. The third has no
// readable template and counts as not measured.
TEST_F(RouteEditorTest, OnlyMeasuredParametersAreShown) {
  TCollectorRouteEditor* e = showRoutes(pcx);
  const OBJID measured = band(a1, u"M", 2, 1, 2, u"", 1);
  const OBJID calculated = band(a1, u"C", 2, 1, 2, u"", 0);
  const OBJID bare = container->add(a1, u"Bare", CLSID_CalcBand);
  EXPECT_TRUE(e->IsParameterShown(measured));
  EXPECT_FALSE(e->IsParameterShown(calculated));
  EXPECT_FALSE(e->IsParameterShown(bare));
}

// Two clicks join two one-channel points into a row measured synchronously: the first remembers a
// point, the second with Ctrl checks it against the remembered one and joins.
TEST_F(RouteEditorTest, PairingOnADrk740Route) {
  const OBJID drk = container->add(container->root(), u"DRK", CLSID_CollectorDRK740);
  container->add(drk, u"R1", CLSID_RouteNode);
  TCollectorRouteEditor* e = showRoutes(drk);
  ASSERT_EQ(e->DeviceType(), kDeviceDRK740);
  ASSERT_TRUE(e->Editing());
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o);
    return IDOK;
  });
  qx::ComPtr<IElementArray> els = elements();
  ASSERT_TRUE(els);
  qx::ComPtr<IElement> el;
  ASSERT_EQ(els->Add(el.put()), S_OK);
  qx::ComPtr<IPointArray> pts;
  ASSERT_EQ(el->GetPoints(pts.put()), S_OK);
  // Adds a one-channel row for the given point. The key gives the machine it belongs to, and the
  // frequency is the setting that the pairing compares.
  auto row = [&](const OBJID& id, const char16_t* name, float high) {
    qx::ComPtr<IPoint> p;
    EXPECT_EQ(pts->Add(p.put()), S_OK);
    p->put_Name(qx::Bstr(name).get());
    p->put_Channels(1);
    p->SetDirection(0, 3);
    EXPECT_EQ(p->SetUserData(reinterpret_cast<const BYTE*>(&id), sizeof(OBJID)), S_OK);
    qx::ComPtr<ISignal> sig;
    EXPECT_EQ(p->Signal(sig.put()), S_OK);
    sig->put_HighFrequency(high);
    return p;
  };
  qx::ComPtr<IPoint> pa = row(a1, u"A", 1000.f);
  // 0.6 from A and therefore too far; C at 0.5 is just close enough.
  qx::ComPtr<IPoint> pb = row(a2, u"B", 1000.6f);
  qx::ComPtr<IPoint> pc = row(a3, u"C", 1000.5f);
  qx::ComPtr<IPoint> px = row(b1, u"X", 1000.f);
  auto lastText = [&]() { return boxes.empty() ? std::u16string() : boxes.back().text; };
  // The steps build on one another through the pending point. A refused click leaves the clicked
  // point pending, so the table goes back to A without Ctrl before each new attempt.
  struct Step {
    const char* what;
    IPoint* point;
    bool ctrl;
    std::u16string message;
    IPoint* pendingAfter;
  } steps[] = {
      {"no Ctrl: remembered", pa.get(), false, u"", pa.get()},
      {"same point", pa.get(), true, u"Select the second single-channel point.", pa.get()},
      {"two machines", px.get(), true, u"Previously selected point must belong to the same machine.", px.get()},
      {"back to A", pa.get(), false, u"", pa.get()},
      {"frequencies 0.6 apart", pb.get(), true, u"Measurement parameters of the points must be the same.", pb.get()},
      {"back to A again", pa.get(), false, u"", pa.get()},
      {"frequencies 0.5 apart: joined", pc.get(), true, u"", nullptr},
      {"first click with Ctrl", pb.get(), true, u"Select the first single-channel point.", pb.get()},
      {"a two-channel row", pa.get(), true, u"Select a single-channel point.", pa.get()},
      {"after a two-channel row", pb.get(), true, u"Previously selected point must be a single-channel point.", pb.get()},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    boxes.clear();
    e->Callback()->SetChanged(FALSE);
    e->PointSelected(s.point, s.ctrl);
    EXPECT_EQ(lastText(), s.message);
    if (!s.message.empty()) {
      EXPECT_EQ(boxes.back().caption, u"Making Points To Collect Synchronously");
    }
    // After a successful join nothing is pending. After a refusal it is the point clicked last,
    // which becomes the first of the next pair.
    EXPECT_EQ(e->PendingPoint(), s.pendingAfter);
    if (std::string(s.what).find("joined") != std::string::npos) {
      EXPECT_TRUE(e->Callback()->GetChanged());
      // The first row takes over both points: name, description, second direction and both keys.
      // The second row is deleted, which leaves three of the four.
      EXPECT_EQ(nameOf(pa.get()), u"A + C");
      qx::Bstr d;
      pa->get_Description(d.put());
      EXPECT_EQ(std::u16string(d.view()), u"Data in these points will be collected synchronously: 'A', 'C'");
      ULONG channels = 0, direction = 0;
      pa->get_Channels(&channels);
      pa->GetDirection(1, &direction);
      EXPECT_EQ(channels, 2u);
      EXPECT_EQ(direction, 3u);
      // The key now holds two ids without a parent, which is how a pair is told from a real
      // two-channel point.
      EXPECT_EQ(userDataOf(pa.get()), bytesOf({a1, a3}));
      LONG n = 0;
      pts->GetSize(&n);
      EXPECT_EQ(n, 3);
    }
  }
  // Bound again to another DRK-740, the page forgets the point chosen on the first one's grid: a
  // Ctrl+click on a like point of the same machine asks for the first point and joins nothing.
  ASSERT_EQ(e->PendingPoint(), pb.get());
  const OBJID drk2 = container->add(container->root(), u"DRK 2", CLSID_CollectorDRK740);
  container->add(drk2, u"R2", CLSID_RouteNode);
  ASSERT_EQ(page->eo()->UnbindFromObject(), S_OK);
  EXPECT_EQ(e->PendingPoint(), nullptr);
  ASSERT_EQ(page->eo()->BindToObject(container.get(), &drk2, 0), S_OK);
  ASSERT_EQ(page->eo()->Command(F_EO_SHOW), S_OK);
  els = elements();
  ASSERT_TRUE(els);
  // The pointers are released before they are passed on for filling, as they still hold the rows
  // of the first device's grid.
  el.reset();
  ASSERT_EQ(els->Add(el.put()), S_OK);
  pts.reset();
  ASSERT_EQ(el->GetPoints(pts.put()), S_OK);
  qx::ComPtr<IPoint> pd = row(a3, u"D", 1000.6f);
  boxes.clear();
  e->Callback()->SetChanged(FALSE);
  // With pb still pending this click would find a point of the same machine and the same
  // frequency, and would join the two.
  e->PointSelected(pd.get(), true);
  EXPECT_EQ(lastText(), u"Select the first single-channel point.");
  EXPECT_EQ(e->PendingPoint(), pd.get());
  EXPECT_FALSE(e->Callback()->GetChanged());
  LONG kept = 0;
  pts->GetSize(&kept);
  // The row is still alone and the old point keeps its name, so nothing was joined across the two
  // devices.
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(nameOf(pb.get()), u"B");
  // Shown again (an undo loads the grid anew), the page forgets it too.
  ASSERT_EQ(page->eo()->Command(F_EO_SHOW), S_OK);
  EXPECT_EQ(e->PendingPoint(), nullptr);
  qx::ui::setMessageBoxAutoAnswer({});
  // Another device kind: nothing happens.
  TCollectorRouteEditor* other = showRoutes(pcx);
  other->PointSelected(pb.get(), true);
  EXPECT_EQ(other->PendingPoint(), nullptr);
}

TEST_F(RouteEditorTest, LoadingResetsATransducerOfAnotherUnit) {
  const OBJID machineOnly = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
  (void)machineOnly;
  // Mode 0 is editing and mode 1 analysis, since a plants root exists. Both tell the user, but
  // analysis must not write.
  for (DWORD mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(container->setMode(mode), S_OK);
    const OBJID drk = container->add(container->root(), mode ? u"DRK1" : u"DRK0", CLSID_CollectorDRK740);
    const OBJID r = container->add(drk, u"R1", CLSID_RouteNode);
    auto route = qx::makeObject<RecordingRoute>();
    container->setInstance(r, static_cast<IRouteTransducer*>(route.get()));
    TCollectorRouteEditor* e = showRoutes(drk);
    ASSERT_EQ(e->Editing(), mode == 0);
    // The known model has the unit 5 and the point's signal the unit 7, so the stored transducer
    // cannot belong to this measurement.
    auto m = std::make_unique<tagPointTrsModel>();
    m->nModelId = 4;
    m->nUnit = 5;
    m->objid = routeTestId(40);
    e->Models().Clear();
    e->Models().Add(std::move(m));
    ROUTE_TRANSDUCER_tag rec{};
    rec.transducer = routeTestId(40);
    rec.transducer_sense = 2.f;
    // Both channels have the same record stored, which gives two resets but one message.
    route->stored = {{a1, rec}, {a2, rec}};
    qx::ComPtr<IElementArray> els = elements();
    qx::ComPtr<IElement> el;
    ASSERT_EQ(els->Add(el.put()), S_OK);
    el->put_Name(qx::Bstr(u"M1 \\ E1").get());
    qx::ComPtr<IPointArray> pts;
    ASSERT_EQ(el->GetPoints(pts.put()), S_OK);
    qx::ComPtr<IPoint> p;
    ASSERT_EQ(pts->Add(p.put()), S_OK);
    p->put_Name(qx::Bstr(u"P").get());
    // A two-channel key: a1 and a2 are the channels whose transducers are read, a3 is the point
    // itself.
    const std::vector<BYTE> key = bytesOf({a1, a2, a3});
    ASSERT_EQ(p->SetUserData(key.data(), static_cast<ULONG>(key.size())), S_OK);
    qx::ComPtr<ISignal> sig;
    ASSERT_EQ(p->Signal(sig.put()), S_OK);
    sig->put_UnitType(7);
    boxes.clear();
    qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o);
      return IDOK;
    });
    e->LoadRouteTransducers();
    qx::ui::setMessageBoxAutoAnswer({});
    ASSERT_EQ(boxes.size(), 1u);
    // The box lists the place of each point as element and point name, joined by a backslash.
    EXPECT_NE(boxes[0].text.find(u"\n\"M1 \\ E1 \\ P\""), std::u16string::npos);
    EXPECT_EQ(boxes[0].caption, u"Route 'R1'");
    if (mode == 0) {
      // In editing mode the reset is written to the route at once for both channels, with the
      // invalid id for "no model".
      ASSERT_EQ(route->transducers.size(), 2u);
      EXPECT_EQ(route->transducers[0].first, a1);
      EXPECT_EQ(route->transducers[1].first, a2);
      EXPECT_EQ(route->transducers[0].second.transducer, INVALID_OBJID);
    } else {
      EXPECT_TRUE(route->transducers.empty());
    }
  }
}

TEST_F(RouteEditorTest, PublishingModelsRefillsTheGridsArray) {
  const OBJID models = add(container->root(), u"Models", CLSID_TransducerModelsRootNode);
  // The models are found through this global id, not by their place in the tree.
  container->setGlobalId(CLSID_TransducerModelsRootNode, models);
  for (LONG id : {7, 8}) {
    const OBJID m = add(models, id == 7 ? u"AC-7" : u"AC-8", CLSID_TransducerNode);
    ITransducerModelTemplate* t =
        templ<ITransducerModelTemplate>(m, CLSID_TransducerModelTemplate, IID_ITransducerModelTemplate);
    t->SetName(id == 7 ? u"AC-7" : u"AC-8");
    // The two units get values derived from the model number, so a mix-up of models or of the two
    // unit fields shows below.
    t->GetPtr()->transducer_model_id = id;
    t->GetPtr()->unit_type_id = 100 + id;
    t->GetPtr()->sence_unit_type_id = 200 + id;
  }
  container->add(pcx, u"R1", CLSID_RouteNode);
  TCollectorRouteEditor* e = showRoutes(pcx);
  ASSERT_NE(e->RouteForm(), nullptr);
  qx::fakes::FakeRigEditor* fake = classes->created().back().get();
  // Published again with refill: emptied from the last index, then the list in order, no duplicates.
  fake->log()->clear();
  // With refill the array is emptied first. Deleting from the last index down keeps the remaining
  // indexes valid.
  ASSERT_EQ(e->PublishTransducerModels(true), S_OK);
  std::vector<std::string> deletes;
  for (const std::string& c : fake->log()->calls())
    if (c.rfind("transducers.DeleteAt", 0) == 0) deletes.push_back(c);
  EXPECT_EQ(deletes, (std::vector<std::string>{"transducers.DeleteAt(1)", "transducers.DeleteAt(0)"}));
  qx::ComPtr<IRigEditorGrid> grid = e->GridForm()->get_grid();
  qx::ComPtr<ITransModelArray> array;
  ASSERT_EQ(grid->GetTransducers(array.put()), S_OK);
  LONG n = 0;
  ASSERT_EQ(array->GetSize(&n), S_OK);
  ASSERT_EQ(n, 2);
  for (LONG i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    qx::ComPtr<ITransModel> m;
    ASSERT_EQ(array->GetAt(i, m.put()), S_OK);
    ULONG id = 0, unit = 0, sensor = 0;
    FLOAT sens = -1, disp = -1;
    qx::Bstr name;
    m->get_ModelID(&id);
    m->get_TypeName(name.put());
    m->get_SensitivityUnit(&unit);
    m->get_SensorUnit(&sensor);
    m->get_SensitivityDef(&sens);
    m->get_DisplacementDef(&disp);
    // The models come in the container's order, and the defaults for sensitivity and displacement
    // are 0 because the templates set none.
    EXPECT_EQ(id, ULONG(7 + i));
    EXPECT_EQ(std::u16string(name.view()), i == 0 ? u"AC-7" : u"AC-8");
    EXPECT_EQ(unit, id + 100);
    EXPECT_EQ(sensor, id + 200);
    EXPECT_EQ(sens, 0.f);
    EXPECT_EQ(disp, 0.f);
  }
  // Without refill the list is added to what the array holds.
  ASSERT_EQ(e->PublishTransducerModels(false), S_OK);
  ASSERT_EQ(array->GetSize(&n), S_OK);
  EXPECT_EQ(n, 4);
}

// The unit types of the reference data as they are served: id, description, short name, symbol.
qx::ComPtr<IUnknown> unitTypesTable(const std::vector<LONG>& ids) {
  // Each id gets the same texts, because the page goes by the ids alone here.
  qx::ComPtr<IODRefDataDescShortSymbol> t;
  EXPECT_EQ(CoCreateInstance(CLSID_ODRefDataDescShortSymbol, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IODRefDataDescShortSymbol, t.put_void()),
            S_OK);
  for (LONG id : ids) EXPECT_EQ(t->Add(id, u"Hz", u"Hz", u"Hz"), S_OK);
  return qx::ComPtr<IUnknown>(static_cast<IUnknown*>(t.get()));
}

// The reference data as the container serves them to the route editor: the unit types in the
// layout of id, description, short name and symbol; every other table from the fake.
class RouteRefData final : public qx::ComObject<RouteRefData, IQueryRefData> {
 public:
  // Unit types are answered here and every other kind goes on to the fake. The unit groups asked
  // for are recorded before failing is looked at, so a failed request is listed as well.
  HRESULT QueryRefData(DWORD language, DWORD argument, IUnknown* filter, REFGUID kind, void** ppv) override {
    if (kind != REFDATA_UNIT_TYPES) return inner->QueryRefData(language, argument, filter, kind, ppv);
    *ppv = nullptr;
    qx::ComPtr<IIntArray> groups;
    std::vector<ULONG> asked;
    if (filter && SUCCEEDED(filter->QueryInterface(IID_IIntArray, groups.put_void())) && groups->GetCount())
      asked.assign(groups->Ary(), groups->Ary() + groups->GetCount());
    filters.push_back(asked);
    if (failing) return E_FAIL;
    return units->QueryInterface(IID_IODRefDataDescShortSymbol, ppv);
  }
  qx::ComPtr<IQueryRefData> inner;
  qx::ComPtr<IUnknown> units;
  // One entry per request, which shows both what was asked and how often.
  std::vector<std::vector<ULONG>> filters;
  bool failing = false;
};

// The rotation sources offered for a point are the points of the same machine model whose first
// parameter is in a rotation unit. The grid keeps them by tag, so tacho and speed get one.
TEST_F(RouteEditorTest, RotationChoicesOfTheMachineModel) {
  auto served = qx::makeObject<RouteRefData>();
  served->inner = refData;
  served->units = unitTypesTable({301, 302});
  // Points of the machine model: a tachometer (first parameter in Hz), a speed point whose first
  // parameter is in rpm (302) and a second one in mm/s, a point without parameters.
  const OBJID tacho = point(elem, u"Tacho");
  parameter(tacho, 301);
  const OBJID vib = point(elem, u"Vib");
  parameter(vib, 102);
  // The first parameter decides: its unit 302 makes this a rotation point, and the second one in
  // another unit does not count against it.
  const OBJID speed = point(elem, u"Speed");
  parameter(speed, 302);
  parameter(speed, 102);
  point(elem, u"Bare");
  container->setTag(tacho, 11);
  container->setTag(speed, 12);
  container->add(pcx, u"R1", CLSID_RouteNode);
  TCollectorRouteEditor* e = showRoutes(pcx);
  ASSERT_NE(e->RouteForm(), nullptr);
  // The page was shown with the fixture's reference data. The object is exchanged afterwards, and
  // the choices already worked out are dropped so that the new one is asked.
  container->setGlobal(CLSID_RefData, served.get());
  e->ForgetRotationChoices();
  RouteGridPoints g;
  g.add({a1});
  EXPECT_EQ(e->FillRotationChoices(g.element.get()), S_OK);
  qx::fakes::FakeNameIDArray* list = g.editor->list("elements[0].rotationTypes");
  ASSERT_NE(list, nullptr);
  std::vector<std::pair<ULONG, std::u16string>> items;
  for (const auto& i : list->items()) items.emplace_back(i.id, i.name);
  // An empty entry with the id 0 comes first for "no source". The others carry the point's tag as
  // their id.
  EXPECT_EQ(items, (std::vector<std::pair<ULONG, std::u16string>>{{0, u""}, {11, u"Tacho"}, {12, u"Speed"}}));
  EXPECT_EQ(served->filters, std::vector<std::vector<ULONG>>{{13}});

  // Another element of the same model gets the same choices, worked out once.
  RouteGridPoints h;
  h.add({a2});
  EXPECT_EQ(e->FillRotationChoices(h.element.get()), S_OK);
  EXPECT_EQ(h.editor->list("elements[0].rotationTypes")->items().size(), 3u);
  // Still one request, so the second element was served from the kept choices.
  EXPECT_EQ(served->filters.size(), 1u);

  // A model without rotation points adds nothing; an element without a route point, a first
  // point without key and no unit types end early.
  RouteGridPoints other;
  other.add({b1});
  EXPECT_EQ(e->FillRotationChoices(other.element.get()), S_OK);
  EXPECT_TRUE(other.editor->list("elements[0].rotationTypes")->items().empty());
  RouteGridPoints empty;
  // No row at all gives E_FAIL, and a row without a key S_FALSE; in neither case is there a point
  // whose model could be searched.
  EXPECT_EQ(e->FillRotationChoices(empty.element.get()), E_FAIL);
  empty.add({});
  EXPECT_EQ(e->FillRotationChoices(empty.element.get()), S_FALSE);
  e->ForgetRotationChoices();
  served->failing = true;
  // The choices were forgotten first; otherwise the kept ones would hide that the unit types
  // cannot be read.
  EXPECT_EQ(e->FillRotationChoices(g.element.get()), E_FAIL);
}

// A route of the fake container with its pairs, its two flag words and its point references.
class PairedRoute final
    : public qx::ComObject<PairedRoute, IRouteTransducer, IRouteRotate, IRouteSynchroPoints, IObjectRefCollection> {
 public:
  HRESULT SetTransducer(OBJID, const ROUTE_TRANSDUCER_tag*) override { return S_OK; }
  // No transducers are stored in this route, so the loading of the pairs is tested by itself.
  HRESULT GetTransducer(OBJID, ROUTE_TRANSDUCER_tag*) override { return E_INVALIDARG; }
  HRESULT SetRotatePoint(OBJID, OBJID) override { return S_OK; }
  HRESULT GetRotatePoint(OBJID, OBJID* out) override {
    *out = INVALID_OBJID;
    return S_OK;
  }
  HRESULT SetCustomRotationRreq(LONG v) override { return rotations = v, S_OK; }
  HRESULT GetCustomRotationRreq(LONG* v) override { return *v = rotations, S_OK; }
  HRESULT SetCustomRegimeParams(LONG v) override { return regime = v, S_OK; }
  HRESULT GetCustomRegimeParams(LONG* v) override { return *v = regime, S_OK; }
  HRESULT AddSynchroPoint(OBJID, OBJID) override { return E_NOTIMPL; }
  // Answers for the first point of a pair only. Asked with the second one it gives S_FALSE, so a
  // pair is met once while the references are gone through.
  HRESULT GetSynchroPoint(OBJID point, OBJID* out) override {
    *out = INVALID_OBJID;
    for (const auto& [a, b] : pairs)
      if (a == point) return *out = b, S_OK;
    return S_FALSE;
  }
  HRESULT Lock(BOOL) override { return S_OK; }
  DWORD Count() override { return static_cast<DWORD>(refs.size()); }
  HRESULT GetCount(DWORD* n) override { return *n = Count(), S_OK; }
  HRESULT OpenObject(DWORD, IUnknown*, REFIID, void**, DWORD) override { return E_NOTIMPL; }
  HRESULT GetText(DWORD, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT GetName(DWORD, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT GetObjid(DWORD i, OBJID* out) override {
    if (i >= refs.size()) return E_INVALIDARG;
    return *out = refs[i], S_OK;
  }
  HRESULT GetFlags(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetUserData(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetUserData(DWORD, DWORD) override { return E_NOTIMPL; }
  LPCWSTR Text(DWORD) override { return nullptr; }
  LPCWSTR Name(DWORD) override { return nullptr; }
  // The direct form of GetObjid, with the invalid id instead of an error beyond the end.
  OBJID Objid(DWORD i) override { return i < refs.size() ? refs[i] : INVALID_OBJID; }
  DWORD Flags(DWORD) override { return 0; }
  DWORD UserData(DWORD) override { return 0; }
  LONG FindByName(LPCWSTR) override { return -1; }
  HRESULT Remove(DWORD) override { return E_NOTIMPL; }
  HRESULT Add(LPCWSTR, LPCWSTR, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  HRESULT GetObjectsInfo(DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }

  // The two words for manual input; 0 means that the check box is off.
  LONG rotations = 0, regime = 0;
  std::vector<OBJID> refs;
  std::vector<std::pair<OBJID, OBJID>> pairs;
};

// The rows of the grid exist before the pairs are loaded; a stored pair is then joined in the grid
// just as a Ctrl+click would do it.
TEST_F(RouteEditorTest, LoadingStoredPairs) {
  const OBJID drk = container->add(container->root(), u"DRK", CLSID_CollectorDRK740);
  const OBJID r = container->add(drk, u"R1", CLSID_RouteNode);
  TCollectorRouteEditor* e = showRoutes(drk);
  ASSERT_NE(e->RouteForm(), nullptr);
  auto route = qx::makeObject<PairedRoute>();
  // The route object is put in after the show, so the page has loaded nothing from it yet and the
  // call below is the first to see the pairs.
  container->setInstance(r, static_cast<IRouteSynchroPoints*>(route.get()));
  const OBJID a4 = point(elem, u"A4");
  qx::ComPtr<IElementArray> els = elements();
  qx::ComPtr<IElement> el;
  ASSERT_EQ(els->Add(el.put()), S_OK);
  qx::ComPtr<IPointArray> pts;
  ASSERT_EQ(el->GetPoints(pts.put()), S_OK);
  auto row = [&](const OBJID& id, const char16_t* name) {
    qx::ComPtr<IPoint> p;
    EXPECT_EQ(pts->Add(p.put()), S_OK);
    p->put_Name(qx::Bstr(name).get());
    EXPECT_EQ(p->SetUserData(reinterpret_cast<const BYTE*>(&id), sizeof(OBJID)), S_OK);
    return p;
  };
  qx::ComPtr<IPoint> pa = row(a1, u"A1"), pb = row(a2, u"A2"), pc = row(a3, u"A3"), px = row(b1, u"B1");
  // A1+A2 joined; A3 with B1 of another machine refused; A4 (not in the grid) with A3 skipped.
  route->refs = {a1, a2, a3, a4, b1};
  // Three pairs for three outcomes: joined, refused for the machine, and one whose first point has
  // no row.
  route->pairs = {{a1, a2}, {a3, b1}, {a4, a3}};
  boxes.clear();
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o);
    return IDOK;
  });
  e->Callback()->SetChanged(FALSE);
  e->LoadSynchroPairs();
  qx::ui::setMessageBoxAutoAnswer({});
  EXPECT_EQ(nameOf(pa.get()), u"A1 + A2");
  EXPECT_EQ(userDataOf(pa.get()), bytesOf({a1, a2}));
  LONG n = 0;
  pts->GetSize(&n);
  // Four rows less the one that went into A1.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(userDataOf(pc.get()), bytesOf({a3}));
  // Two boxes for the refused pair: the reason given by the pairing check, then the message that
  // the route was corrected.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, u"Previously selected point must belong to the same machine.");
  EXPECT_EQ(boxes[1].text,
            u"Invalid route!\n\nTwo points 'A3' and 'B1' cannot be collected synchronously.\n\nThe route has been "
            u"corrected.\n");
  EXPECT_EQ(boxes[1].caption, u"Route 'R1'");
  // The grid no longer matches the stored route, so it counts as changed and the next save writes
  // the corrected state.
  EXPECT_TRUE(e->Callback()->GetChanged());
  (void)pb;
  (void)px;
}

TEST_F(RouteEditorTest, ManualInputFlagsAndTheInspectionFolder) {
  container->add(container->root(), u"Plants", CLSID_PlantRootNode);
  const OBJID drk = add(container->root(), u"DRK", CLSID_CollectorDRK210);
  const OBJID r = container->add(drk, u"R1", CLSID_RouteNode);
  auto route = qx::makeObject<PairedRoute>();
  // One flag on and the other at its default 0, so the two check boxes cannot be mistaken for each
  // other.
  route->rotations = 1;
  container->setInstance(r, static_cast<IRouteSynchroPoints*>(route.get()));
  auto device = qx::makeObject<pvtest::DrkTemplate>();
  device->keep = 1;
  device->folder = u"/data/insp";
  giveTemplate(drk, device.get());
  struct Case {
    const char* what;
    DWORD mode;
    ULONG keep;
    // The folder can be changed when the page is editable and keeping files is switched on; either
    // one missing closes it.
    bool folderEnabled;
  } cases[] = {{"editing, kept as files", 0, 1, true}, {"editing, not kept", 0, 0, false}, {"analysis", 1, 1, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(container->setMode(k.mode), S_OK);
    device->keep = k.keep;
    TCollectorRouteEditor* e = showRoutes(drk);
    TCollectorRouteEditorForm* f = e->RouteForm();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(e->Loaded());
    EXPECT_TRUE(f->RoutesComboBox->isEnabled());
    EXPECT_TRUE(f->chkManualRotationsInput->isChecked());
    EXPECT_FALSE(f->chkManualRegimeParamsInput->isChecked());
    EXPECT_EQ(f->chkManualRotationsInput->isEnabled(), k.mode == 0);
    EXPECT_EQ(f->InspPathCheckBox->isChecked(), k.keep != 0);
    EXPECT_EQ(f->InspPathEdit->text(), QStringLiteral("/data/insp"));
    EXPECT_EQ(f->InspPathEdit->isEnabled(), k.folderEnabled);
    // In analysis mode the button is hidden, so its enabled state is not looked at.
    if (k.mode == 0) {
      EXPECT_EQ(f->DirSelectButton->isEnabled(), k.folderEnabled);
    }
  }
  // Without the device template the route controls stay disabled.
  ASSERT_EQ(container->setMode(0), S_OK);
  // The fake storage now refuses the interface, which makes the page's load incomplete.
  storages[drk]->templates.erase(IID_IQXPLPortableDevTemplate3);
  TCollectorRouteEditor* e = showRoutes(drk);
  EXPECT_FALSE(e->Loaded());
  EXPECT_FALSE(e->RouteForm()->RoutesComboBox->isEnabled());
}

// Loading must show what the route has stored and write nothing back, even where the stored model
// is unknown.
TEST_F(RouteEditorTest, LoadingRotationSourcesAndTransducers) {
  const OBJID drk = container->add(container->root(), u"DRK", CLSID_CollectorDRK740);
  const OBJID r = container->add(drk, u"R1", CLSID_RouteNode);
  auto route = qx::makeObject<RecordingRoute>();
  container->setInstance(r, static_cast<IRouteTransducer*>(route.get()));
  TCollectorRouteEditor* e = showRoutes(drk);
  ASSERT_NE(e->RouteForm(), nullptr);
  const OBJID tacho = point(elem, u"Tacho");
  container->setTag(tacho, 11);
  // The source is stored as an OBJID while the grid shows a tag, so the tachometer's tag 11 is
  // what appears.
  route->sources = {{a1, tacho}, {a3, tacho}};
  // A model the page's list no longer has: no model, the stored values kept.
  ROUTE_TRANSDUCER_tag rec{};
  rec.transducer = routeTestId(40);
  rec.transducer_sense = 3.f;
  rec.transducer_offset = -1.f;
  std::memcpy(rec.transducer_ser_num, u"S9", 3 * sizeof(char16_t));
  route->stored = {{a1, rec}};
  e->Models().Clear();
  qx::ComPtr<IElementArray> els = elements();
  qx::ComPtr<IElement> el;
  ASSERT_EQ(els->Add(el.put()), S_OK);
  qx::ComPtr<IPointArray> pts;
  ASSERT_EQ(el->GetPoints(pts.put()), S_OK);
  std::vector<qx::ComPtr<IPoint>> rows;
  for (const OBJID& id : {a1, a2, a3}) {
    qx::ComPtr<IPoint> p;
    ASSERT_EQ(pts->Add(p.put()), S_OK);
    ASSERT_EQ(p->SetUserData(reinterpret_cast<const BYTE*>(&id), sizeof(OBJID)), S_OK);
    // A value that none of the points should end with: the 0 of the second row shows that loading
    // wrote it.
    ASSERT_EQ(p->put_Rotation(77), S_OK);
    rows.push_back(p);
  }
  e->LoadRouteTransducers();
  std::vector<ULONG> rotations;
  for (const auto& p : rows) {
    ULONG v = 0;
    p->get_Rotation(&v);
    rotations.push_back(v);
  }
  // The tachometer's tag for both points; 0 (no source) for the point without one.
  EXPECT_EQ(rotations, (std::vector<ULONG>{11, 0, 11}));
  qx::ComPtr<ITransducer> t;
  ASSERT_EQ(rows[0]->Transducer(0, t.put()), S_OK);
  ULONG model = 0;
  FLOAT sens = 0, disp = 0;
  qx::Bstr serial;
  t->get_ModelID(&model);
  t->get_SensitivityVal(&sens);
  t->get_DisplacementVal(&disp);
  t->get_SerialNumber(serial.put());
  // All bits set stands for "no model" in the grid. The sensitivity, offset and serial number are
  // kept beside it, so the user does not lose them.
  EXPECT_EQ(model, 0xFFFFFFFFu);
  EXPECT_EQ(sens, 3.f);
  EXPECT_EQ(disp, -1.f);
  EXPECT_EQ(std::u16string(serial.view()), u"S9");
  EXPECT_TRUE(route->transducers.empty());
}

// ---- editing routes: write-back, dropped points, route names ----

// A route of the fake container that records what is written into it.
class WritableRoute final : public qx::ComObject<WritableRoute, IObjectRefCollectionInit, IRouteTransducer, IRouteRotate,
                                                 IRouteSynchroPoints> {
 public:
  HRESULT Init(IUnknown*, IUnknown*, IStorage*, const OBJID*, DWORD, LPCWSTR) override { return S_OK; }
  HRESULT Detach() override { return S_OK; }
  HRESULT DeleteData() override { return S_OK; }
  HRESULT GetData(OBJREF_COLLECTION_DATA_tag* data) override {
    *data = {};
    data->nCount = static_cast<DWORD>(refs.size());
    data->aObjectId = static_cast<OBJID*>(CoTaskMemAlloc(sizeof(OBJID) * (refs.size() + 1)));
    std::copy(refs.begin(), refs.end(), data->aObjectId);
    return S_OK;
  }
  // Copies the arrays during the call, since they belong to the caller. The number of calls and
  // the missing name lists are recorded for the tests.
  HRESULT SetData(const OBJREF_COLLECTION_DATA_tag* data) override {
    refs.assign(data->aObjectId, data->aObjectId + data->nCount);
    flags.assign(data->aFlags, data->aFlags + data->nCount);
    namesEmpty = !data->pszNames && !data->pszTexts;
    ++sets;
    return S_OK;
  }
  HRESULT SetChangeNotify(IObjectRefCollectionChangeNotifyHandler*) override { return S_OK; }
  HRESULT SetTransducer(OBJID point, const ROUTE_TRANSDUCER_tag*) override {
    transducers.push_back(point);
    // One chosen point is refused; the call is recorded before that.
    return point == failing ? E_ACCESSDENIED : S_OK;
  }
  HRESULT GetTransducer(OBJID, ROUTE_TRANSDUCER_tag*) override { return E_INVALIDARG; }
  HRESULT SetRotatePoint(OBJID, OBJID) override { return S_OK; }
  HRESULT GetRotatePoint(OBJID, OBJID* out) override { return *out = INVALID_OBJID, S_OK; }
  HRESULT SetCustomRotationRreq(LONG v) override { return rotations = v, S_OK; }
  HRESULT GetCustomRotationRreq(LONG* v) override { return *v = rotations, S_OK; }
  HRESULT SetCustomRegimeParams(LONG v) override { return regime = v, S_OK; }
  HRESULT GetCustomRegimeParams(LONG* v) override { return *v = regime, S_OK; }
  // Recorded even when refused, like the transducers.
  HRESULT AddSynchroPoint(OBJID a, OBJID b) override {
    pairs.emplace_back(a, b);
    return pairFailure;
  }
  HRESULT GetSynchroPoint(OBJID, OBJID* out) override { return *out = INVALID_OBJID, S_FALSE; }

  std::vector<OBJID> refs;
  std::vector<DWORD> flags;
  bool namesEmpty = false;
  int sets = 0;
  std::vector<OBJID> transducers;
  OBJID failing = INVALID_OBJID;
  HRESULT pairFailure = S_OK;
  // -1 is neither on nor off, so a flag the page has not written can be recognised.
  LONG rotations = -1, regime = -1;
  std::vector<std::pair<OBJID, OBJID>> pairs;
};

class RouteEditTest : public RouteEditorTest {
 protected:
  void TearDown() override {
    // The slot for dragged objects is global to the library, so what a test parks there would
    // reach the next one.
    qx::fwui::ClearDragDropSlot();
    RouteEditorTest::TearDown();
  }
  // Rows of the shown grid with these keys, in one new element; no rotation source.
  void gridRows(std::initializer_list<std::vector<OBJID>> keys) {
    // All rows go into one new element at the end of the grid. The rotation is set to "unknown",
    // because the container of these tests cannot look up tags.
    qx::ComPtr<IElement> el;
    ASSERT_EQ(elements()->Add(el.put()), S_OK);
    qx::ComPtr<IPointArray> pts;
    ASSERT_EQ(el->GetPoints(pts.put()), S_OK);
    for (const std::vector<OBJID>& key : keys) {
      qx::ComPtr<IPoint> p;
      ASSERT_EQ(pts->Add(p.put()), S_OK);
      ASSERT_EQ(p->SetUserData(reinterpret_cast<const BYTE*>(key.data()), static_cast<ULONG>(key.size() * sizeof(OBJID))),
                S_OK);
      ASSERT_EQ(p->put_Rotation(0xFFFFFFFFu), S_OK);
    }
  }
  qx::fakes::FakeRigEditor* rig() { return classes->created().back().get(); }
  // The objects dragged, in order, parked in the library's slot.
  void drag(const std::vector<OBJID>& objects) {
    // attach takes over the reference that new has created, so nothing is left over when the
    // pointers go. The slot keeps the list after this function returns.
    auto list = qx::ComPtr<TDragOBJID>::attach(new TDragOBJID());
    for (const OBJID& o : objects) {
      const GUID c = ObjectClassOf(o);
      list->SetInitInfo(&o, &c);
    }
    auto slot = qx::ComPtr<TEditObjectDragDrop>::attach(new TEditObjectDragDrop());
    ASSERT_EQ(slot->SetData(static_cast<IDragOBJID*>(list.get())), S_OK);
  }
  // The class of an object, or an empty one if it cannot be read; a drag can thus also carry an
  // object that does not exist.
  GUID ObjectClassOf(const OBJID& o) {
    GUID c{};
    container->GetObjectClass(&o, &c);
    return c;
  }
  // A plant with a shop holding a PCX-45 analyzer and machines: "M45" (kind 4, points P1 and P2
  // with waveforms, S with a spectrum only, the two-channel point TC with channels C1 and C2) and
  // "M25" (kind 3, point Q with a waveform); a second shop "Shop2" with M45b (kind 4, point R).
  void plant() {
    // The plant covers what the rules for adding points look at: the device kind of the machine,
    // its shop, the type of measurement and the number of channels.
    const OBJID plantNode = container->add(container->root(), u"Plant", CLSID_PlantNode);
    shop = container->add(plantNode, u"Shop", CLSID_SegmentNode);
    shop2 = container->add(plantNode, u"Shop2", CLSID_SegmentNode);
    device = add(shop, u"PCX45", CLSID_CollectorPCX45);
    // Makes a machine with model and element of one device kind, and hands out the element for its
    // points.
    auto machineOf = [&](const OBJID& parent, const char16_t* name, LONG kind, OBJID* element) {
      const OBJID m = container->add(parent, name, CLSID_MachineNode);
      const OBJID md = add(m, u"Model", CLSID_MachineModelNode);
      modelTemplate(md, kind);
      *element = elemModel(md, u"E", kind);
      return m;
    };
    OBJID e45, e25, e45b;
    m45 = machineOf(shop, u"M45", kDevicePCX45, &e45);
    machineOf(shop, u"M25", kDevicePCX25, &e25);
    machineOf(shop2, u"M45b", kDevicePCX45, &e45b);
    p1 = point(e45, u"P1");
    wave(p1);
    p2 = point(e45, u"P2");
    wave(p2);
    s = point(e45, u"S");
    spectrum(s, CLSID_RetentionSpectrum, u"Spectrum");
    tc = add(e45, u"TC", CLSID_MultiChanelPointNode);
    c1 = point(tc, u"C1");
    c2 = point(tc, u"C2");
    q = point(e25, u"Q");
    wave(q);
    r = point(e45b, u"R");
    wave(r);
    // A point of a model library below the shop: no machine above it.
    const OBJID library = add(shop, u"Library", CLSID_MachineModelNode);
    // This model has the right device kind, so its point is kept out by the absence of a machine
    // and by nothing else.
    modelTemplate(library, kDevicePCX45);
    lib = point(elemModel(library, u"LE", kDevicePCX45), u"L");
    wave(lib);
  }
  OBJID shop, shop2, device, m45, p1, p2, s, tc, c1, c2, q, r, lib;
};

// Each case names what must have been written. The manual-input flags go out with the route, the
// points only when the grid has changed, and the folder only in editing mode.
TEST_F(RouteEditTest, WriteBackTable) {
  struct Case {
    const char* what;
    bool changed, badGrid, busy, noRoute, analysis;
    int answer;            // the answer to the incorrect-data question
    // With a point set here its transducer write is refused: everything else is still stored, the
    // error is returned, and the grid stays changed.
    OBJID failing;         // the point whose transducer write fails
    HRESULT result;
    bool flagsWritten, pointsWritten, folderWritten, stillChanged;
  };
  const OBJID none = INVALID_OBJID;
  const Case cases[] = {
      {"unchanged grid", false, false, false, false, false, IDOK, none, S_OK, true, false, true, false},
      {"changed grid", true, false, false, false, false, IDOK, none, S_OK, true, true, true, false},
      {"discard", true, true, false, false, false, IDOK, none, S_OK, false, false, false, true},
      {"cancel", true, true, false, false, false, IDCANCEL, none, E_PENDING, false, false, false, true},
      {"busy", true, false, true, false, false, IDOK, none, E_PENDING, false, false, false, true},
      {"no route", false, false, false, true, false, IDOK, none, S_OK, false, false, true, false},
      {"analysis mode", true, false, false, false, true, IDOK, none, S_OK, true, true, false, false},
      {"failing point", true, false, false, false, false, IDOK, a2, E_ACCESSDENIED, true, true, true, true},
  };
  container->add(container->root(), u"Plants", CLSID_PlantRootNode);
  const OBJID drk = add(container->root(), u"DRK", CLSID_CollectorDRK210);
  auto device = qx::makeObject<pvtest::DrkTemplate>();
  giveTemplate(drk, device.get());
  const OBJID bare = add(container->root(), u"Bare", CLSID_CollectorDRK210);
  // Both devices share one template object, so the folder can be checked the same way with and
  // without a route.
  giveTemplate(bare, device.get());
  const OBJID rid = container->add(drk, u"R1", CLSID_RouteNode);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto route = qx::makeObject<WritableRoute>();
    route->refs = {b1};
    // 5 is a value the page does not write, so an untouched flag is told from one that was stored.
    route->rotations = route->regime = 5;
    route->failing = k.failing;
    container->setInstance(rid, static_cast<IObjectRefCollectionInit*>(route.get()));
    device->keep = 0;
    device->folder = u"/old";
    ASSERT_EQ(container->setMode(k.analysis ? 1 : 0), S_OK);
    TCollectorRouteEditor* e = showRoutes(k.noRoute ? bare : drk);
    ASSERT_NE(e->RouteForm(), nullptr);
    TCollectorRouteEditorForm* f = e->RouteForm();
    // The route's own point b1 is already shown; these three rows come after it.
    gridRows({{a1}, {a2}, {a3}});
    f->chkManualRotationsInput->setChecked(true);
    f->chkManualRegimeParamsInput->setChecked(false);
    f->InspPathCheckBox->setChecked(true);
    f->InspPathEdit->setText(QStringLiteral("/new"));
    // No rotation sources: the fake container has no tag look-up.
    for (LONG el = 0; el < elementCount(); ++el)
      for (LONG i = 0; i < pointCount(el); ++i) pointAt(el, i)->put_Rotation(0xFFFFFFFFu);
    e->Callback()->SetChanged(k.changed ? TRUE : FALSE);
    if (k.badGrid) rig()->log()->failOn("grid.Commit", E_FAIL);
    // A busy page is in the middle of a command of its own and must refuse with E_PENDING instead
    // of storing a half-changed state.
    e->SetBusy(k.busy);
    boxes.clear();
    qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o);
      return k.answer;
    });
    EXPECT_EQ(e->SaveData(), k.result);
    e->SetBusy(false);
    EXPECT_EQ(boxesWithText(u"incorrect data").size(), k.badGrid ? 1u : 0u);
    EXPECT_EQ(route->rotations == 1, k.flagsWritten);
    EXPECT_EQ(route->regime == 0, k.flagsWritten);
    EXPECT_EQ(route->sets == 1, k.pointsWritten);
    EXPECT_EQ(device->keep == 1 && device->folder == u"/new", k.folderWritten);
    // Discarding answers S_OK here but leaves the flag set, unlike the points page, which clears
    // it.
    EXPECT_EQ(e->Callback()->GetChanged() != FALSE, k.stillChanged);
    if (k.pointsWritten) {
      // The stored point shown first, then the added rows, in grid order.
      EXPECT_EQ(route->refs, (std::vector<OBJID>{b1, a1, a2, a3}));
      EXPECT_EQ(route->flags, (std::vector<DWORD>{0, 0, 0, 0}));
      EXPECT_TRUE(route->namesEmpty);
      // A failing point does not stop the others.
      EXPECT_EQ(route->transducers, (std::vector<OBJID>{b1, a1, a2, a3}));
    } else {
      // Nothing written: the route keeps its single point.
      EXPECT_EQ(route->refs, (std::vector<OBJID>{b1}));
      EXPECT_TRUE(route->transducers.empty());
    }
    rig()->log()->failOn("grid.Commit", S_OK);
  }
}

// A device folder setting that the storage refuses fails the save (it was reported as saved).
TEST_F(RouteEditTest, AFolderSettingThatCannotBeStoredFailsTheSave) {
  container->add(container->root(), u"Plants", CLSID_PlantRootNode);
  const OBJID drk = add(container->root(), u"DRK", CLSID_CollectorDRK210);
  auto device = qx::makeObject<pvtest::DrkTemplate>();
  giveTemplate(drk, device.get());
  const OBJID rid = container->add(drk, u"R1", CLSID_RouteNode);
  auto route = qx::makeObject<WritableRoute>();
  container->setInstance(rid, static_cast<IObjectRefCollectionInit*>(route.get()));
  ASSERT_EQ(container->setMode(0), S_OK);
  TCollectorRouteEditor* e = showRoutes(drk);
  ASSERT_NE(e->RouteForm(), nullptr);
  e->RouteForm()->InspPathCheckBox->setChecked(true);
  // The grid is unchanged, so the folder setting is the one thing that can fail here.
  e->Callback()->SetChanged(FALSE);
  storages[drk]->failSet = E_ACCESSDENIED;
  EXPECT_EQ(e->SaveData(), E_ACCESSDENIED);
  storages[drk]->failSet = S_OK;
  // The same save again shows that the setting was not dropped by the failure.
  EXPECT_EQ(e->SaveData(), S_OK);
  EXPECT_EQ(device->keep, 1);
}

// A new route waits for the shown route's save: a save that fails keeps the route, its unsaved
// edits and the route list as they were (the new route used to replace the shown one unsaved).
TEST_F(RouteEditTest, AFailedSaveKeepsTheShownRouteOnNewRoute) {
  container->add(container->root(), u"Plants", CLSID_PlantRootNode);
  const OBJID drk = add(container->root(), u"DRK", CLSID_CollectorDRK210);
  auto device = qx::makeObject<pvtest::DrkTemplate>();
  giveTemplate(drk, device.get());
  const OBJID rid = container->add(drk, u"R1", CLSID_RouteNode);
  auto route = qx::makeObject<WritableRoute>();
  container->setInstance(rid, static_cast<IObjectRefCollectionInit*>(route.get()));
  ASSERT_EQ(container->setMode(0), S_OK);
  TCollectorRouteEditor* e = showRoutes(drk);
  ASSERT_NE(e->RouteForm(), nullptr);
  gridRows({{a1}});
  e->Callback()->SetChanged(TRUE);
  int dialogs = 0;
  // Replaces the modal dialog: it types the name, presses OK and returns the result. The counter
  // shows whether the command got as far as asking for a name.
  e->RunRenameDialog = [&dialogs](TRenameDialog& d) {
    ++dialogs;
    d.NameEdit->setText(QStringLiteral("R2"));
    d.OnOK();
    return d.result();
  };
  storages[drk]->failSet = E_ACCESSDENIED;
  // The device's storage refuses the save, so the command ends before the dialog opens.
  e->NewRouteCommand();
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(e->Routes().size(), 1u);
  EXPECT_EQ(e->CurrentRoute(), rid);
  EXPECT_EQ(e->RouteForm()->RoutesComboBox->count(), 1);
  EXPECT_NE(e->Callback()->GetChanged(), FALSE);
  // The points were not written either: the failure left the route as it was.
  EXPECT_EQ(route->sets, 0);
  // Once the save goes through, the route is written and the new one made.
  storages[drk]->failSet = S_OK;
  e->NewRouteCommand();
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(route->refs, (std::vector<OBJID>{a1}));
  ASSERT_EQ(e->Routes().size(), 2u);
  // The new route is appended and becomes the current one.
  EXPECT_EQ(e->CurrentRoute(), e->Routes()[1]);
}

// Deleting a route waits for the shown page's save as well: the device's folder setting is not
// the route's, and a save that fails keeps it, its edit and the routes (it was dropped unsaved).
TEST_F(RouteEditTest, AFailedSaveKeepsTheFolderSettingAndTheRouteOnDeleteRoute) {
  container->add(container->root(), u"Plants", CLSID_PlantRootNode);
  const OBJID drk = add(container->root(), u"DRK", CLSID_CollectorDRK210);
  auto device = qx::makeObject<pvtest::DrkTemplate>();
  device->folder = u"/old";
  giveTemplate(drk, device.get());
  container->add(drk, u"R1", CLSID_RouteNode);
  container->add(drk, u"R2", CLSID_RouteNode);
  ASSERT_EQ(container->setMode(0), S_OK);
  TCollectorRouteEditor* e = showRoutes(drk);
  ASSERT_NE(e->RouteForm(), nullptr);
  ASSERT_EQ(e->Routes().size(), 2u);
  // An edit that belongs to the device and would survive the deletion of a route, so it has to be
  // saved first.
  e->RouteForm()->InspPathCheckBox->setChecked(true);
  e->RouteForm()->InspPathEdit->setText(QStringLiteral("/new"));
  boxes.clear();
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o);
    return IDYES;
  });
  storages[drk]->failSet = E_ACCESSDENIED;
  e->DeleteRouteCommand();
  // No question either: the user is not asked about deleting while the page cannot be saved.
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(e->Routes().size(), 2u);
  EXPECT_EQ(e->RouteForm()->RoutesComboBox->count(), 2);
  EXPECT_EQ(e->RouteForm()->InspPathEdit->text(), QStringLiteral("/new"));
  // Once the save goes through, the folder is stored and the route deleted.
  storages[drk]->failSet = S_OK;
  const int sets = storages[drk]->sets;
  // The one box is the question whether to delete, which is answered with Yes.
  e->DeleteRouteCommand();
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_GT(storages[drk]->sets, sets);
  EXPECT_EQ(device->folder, u"/new");
  EXPECT_EQ(e->Routes().size(), 1u);
  // The reload after the deletion reads the folder from the device again, so the edit shows the
  // stored text.
  EXPECT_EQ(e->RouteForm()->InspPathEdit->text(), QStringLiteral("/new"));
}

TEST_F(RouteEditTest, PairsAndAFailedPairAndTheFrameKeepsThePageModified) {
  const OBJID rid = container->add(pcx, u"R1", CLSID_RouteNode);
  auto route = qx::makeObject<WritableRoute>();
  container->setInstance(rid, static_cast<IObjectRefCollectionInit*>(route.get()));
  TCollectorRouteEditor* e = showRoutes(pcx);
  ASSERT_NE(e->RouteForm(), nullptr);
  // A single point and a pair, written as three references; the pair is written in addition as a
  // relation between its two points.
  gridRows({{a1}, {a2, a3}});
  e->Callback()->SetChanged(TRUE);
  EXPECT_EQ(e->SaveData(), S_OK);
  EXPECT_EQ(route->refs, (std::vector<OBJID>{a1, a2, a3}));
  EXPECT_EQ(route->pairs, (std::vector<std::pair<OBJID, OBJID>>{{a2, a3}}));
  // A refused pair is answered; the frame keeps the page modified and tells the user.
  route->pairFailure = E_INVALIDARG;
  e->Callback()->SetChanged(TRUE);
  boxes.clear();
  EXPECT_EQ(page->eo()->Command(F_EO_APPLY), E_INVALIDARG);
  // The points are stored by now, but the pair is not. Keeping the page modified lets the next
  // apply try again.
  EXPECT_TRUE(e->Modified());
  EXPECT_TRUE(e->Callback()->GetChanged());
  EXPECT_EQ(boxes.size(), 1u);
  // Without a container there is nothing to write.
  TCollectorRouteEditor unbound;
  // The value of S_FALSE: nothing was done, and it is no error.
  EXPECT_EQ(unbound.SaveData(), 1);
}

TEST_F(RouteEditTest, RouteSelectionKeepsTheRouteAfterADeclinedDiscard) {
  const OBJID r1 = container->add(pcx, u"R1", CLSID_RouteNode);
  const OBJID r2 = container->add(pcx, u"R2", CLSID_RouteNode);
  TCollectorRouteEditor* e = showRoutes(pcx);
  ASSERT_NE(e->RouteForm(), nullptr);
  QComboBox* combo = e->RouteForm()->RoutesComboBox;
  e->Callback()->SetChanged(TRUE);
  // The commit fails and the user cancels, so the page may not leave the shown route.
  rig()->log()->failOn("grid.Commit", E_FAIL);
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o);
    return IDCANCEL;
  });
  combo->setCurrentIndex(1);
  e->RouteSelected();
  EXPECT_EQ(e->CurrentRoute(), r1);
  // The box had already moved to the new entry and must be put back, or it would name another
  // route than the grid shows.
  EXPECT_EQ(combo->currentIndex(), 0);
  // A busy page (a route command switching itself) lets the selection go on.
  e->SetBusy(true);
  combo->setCurrentIndex(1);
  e->RouteSelected();
  e->SetBusy(false);
  // The busy page skips the save and its question, although the grid still cannot be committed.
  EXPECT_EQ(e->CurrentRoute(), r2);
}

// Points are checked in order against the route's shop and the collector's device kind. A wrong
// kind is told once and skipped; a point of another shop ends the adding, and what was accepted
// before it stays.
TEST_F(RouteEditTest, AddPointsTable) {
  plant();
  const OBJID rid = container->add(device, u"R", CLSID_RouteNode);
  TCollectorRouteEditor* e = showRoutes(device);
  ASSERT_EQ(e->CurrentRoute(), rid);
  // current are the points already in the route. They set the shop to compare with and are not
  // accepted a second time.
  struct Case {
    const char* what;
    std::vector<OBJID> current, candidates, accepted;
    HRESULT result;
    size_t kindBoxes, shopBoxes;
  } cases[] = {
      {"two device kinds", {}, {p1, q, p2}, {p1, p2}, S_OK, 1, 0},
      {"other shop on an empty route", {}, {p1, r, p2}, {p1}, E_FAIL, 0, 1},
      {"other shop as the reference", {r}, {p1}, {}, E_FAIL, 0, 1},
      {"duplicates", {p1}, {p1, p2, p2, tc, tc}, {p2, tc}, S_OK, 0, 0},
      {"a model-library point among machine points", {}, {lib, p1, p2}, {p1, p2}, S_OK, 0, 0},
      {"no candidates", {}, {}, {}, S_FALSE, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    boxes.clear();
    // Starts with a foreign point, so the comparison also proves that the list is emptied by the
    // call.
    std::vector<OBJID> accepted{a1};
    EXPECT_EQ(e->AddPointsToRoute(k.current, k.candidates, accepted), k.result);
    EXPECT_EQ(accepted, k.accepted);
    // Duplicates and the library point are dropped without a box.
    EXPECT_EQ(boxesWithText(u"different type of portable devices").size(), k.kindBoxes);
    EXPECT_EQ(boxesWithText(u"from another shop").size(), k.shopBoxes);
    if (k.shopBoxes) {
      EXPECT_EQ(boxesWithText(u"Failed to add measurement points due to:\n- The points")[0].icon,
                qx::ui::MessageBoxIcon::Warning);
    }
  }
  LONG kind = 0;
  EXPECT_EQ(e->DeviceKindOfMachine(m45, &kind), S_OK);
  EXPECT_EQ(kind, kDevicePCX45);
  EXPECT_EQ(e->DeviceKindOfMachine(machine, &kind), S_OK);  // the fixture's general machine
  const OBJID bareMachine = container->add(shop2, u"Bare", CLSID_MachineNode);
  // A machine without a model has no kind, which is S_FALSE and not a failure.
  EXPECT_EQ(e->DeviceKindOfMachine(bareMachine, &kind), S_FALSE);  // no machine model below
}

// The listener of data senders feeds the points of its route, measured by senders of any kind: the
// device type of a machine keeps no point out, its shop still does.
TEST_F(RouteEditTest, TheListenersRouteTakesPointsOfEveryDeviceTypeOfItsShop) {
  // The same plant with a device that has no kind of its own: its general kind lets Q of the
  // PCX-25 machine in beside the PCX-45 points.
  plant();
  const OBJID listener = add(shop, u"Listener", CLSID_CollectorSockets);
  const OBJID rid = container->add(listener, u"R", CLSID_RouteNode);
  TCollectorRouteEditor* e = showRoutes(listener);
  ASSERT_NE(e->RouteForm(), nullptr);
  ASSERT_EQ(e->CurrentRoute(), rid);
  EXPECT_EQ(e->DeviceType(), kDeviceGeneral);
  EXPECT_TRUE(e->RouteForm()->NewRouteButton->isEnabled());
  const struct {
    const char* what;
    std::vector<OBJID> current, candidates, accepted;
    HRESULT result;
    size_t shopBoxes;
  } cases[] = {
      {"PCX-45 and PCX-25 machines", {}, {p1, q, p2}, {p1, q, p2}, S_OK, 0},
      {"already in the route", {q}, {q, p1, p1}, {p1}, S_OK, 0},
      {"other shop", {}, {p1, r}, {p1}, E_FAIL, 1},
      {"no machine", {}, {lib, p2}, {p2}, S_OK, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    boxes.clear();
    std::vector<OBJID> accepted;
    EXPECT_EQ(e->AddPointsToRoute(k.current, k.candidates, accepted), k.result);
    EXPECT_EQ(accepted, k.accepted);
    // No case may complain about the device type, while the other shop still ends the adding with
    // its box.
    EXPECT_TRUE(boxesWithText(u"different type of portable devices").empty());
    EXPECT_EQ(boxesWithText(u"from another shop").size(), k.shopBoxes);
  }
}

// A drag is accepted when it lies over the grid and at least one dragged object can hold route
// points.
TEST_F(RouteEditTest, DragOverTheGridOnly) {
  plant();
  const OBJID plantNode = container->add(container->root(), u"Other plant", CLSID_PlantNode);
  container->add(device, u"R", CLSID_RouteNode);
  TCollectorRouteEditor* e = showRoutes(device);
  TCollectorRouteEditorForm* f = e->RouteForm();
  ASSERT_NE(f, nullptr);
  QWidget* dock = f->pnlEditorDock;
  QWidget* grid = f->ctrOleContainer;
  // DragOver takes positions relative to the dock panel, so points of the grid are converted by
  // way of the screen.
  auto at = [&](QWidget* w, QPoint p) { return dock->mapFromGlobal(w->mapToGlobal(p)); };
  const QPoint inside = at(grid, QPoint(5, 5));
  const QPoint corner = at(grid, QPoint(grid->width(), grid->height()));  // bounds included
  const QPoint beyond = at(grid, QPoint(grid->width() + 1, 5));
  const QPoint header = at(grid, QPoint(5, -20));
  EXPECT_FALSE(e->DragOver(inside));  // nothing dragged
  drag({plantNode});
  EXPECT_FALSE(e->DragOver(inside));
  // One machine is enough; the plant beside it does not spoil the drag.
  drag({m45, plantNode});
  EXPECT_TRUE(e->DragOver(inside));
  EXPECT_TRUE(e->DragOver(corner));
  EXPECT_FALSE(e->DragOver(beyond));
  EXPECT_FALSE(e->DragOver(header));
  // A missing container is an invalid argument, an object the container does not know an invalid
  // handle.
  EXPECT_EQ(CheckDropClass(nullptr, m45), E_INVALIDARG);
  EXPECT_EQ(CheckDropClass(container.get(), routeTestId(99)), E_HANDLE);
}

// Turns dragged objects into candidate points. Whether a spectrum without a waveform will do
// depends on the device class.
TEST_F(RouteEditTest, DroppedObjectsTable) {
  plant();
  const OBJID rid = container->add(device, u"R", CLSID_RouteNode);
  const OBJID pcx25 = add(shop, u"PCX25", CLSID_CollectorPCX25);
  struct Case {
    const char* what;
    std::vector<OBJID> dragged;
    const GUID* bound;
    std::vector<OBJID> candidates;
  } cases[] = {
      {"a lone spectrum-only point on a PCX-45", {s}, &CLSID_CollectorPCX45, {s}},
      {"a lone spectrum-only point on a PCX-25", {s}, &CLSID_CollectorPCX25, {}},
      {"both channels of a two-channel point", {c1, c2}, &CLSID_CollectorPCX45, {tc, tc}},
      {"a route object", {rid}, &CLSID_CollectorPCX45, {}},
      {"a machine on a PCX-45", {m45}, &CLSID_CollectorPCX45, {p1, p2, s, tc, tc}},
      {"a machine on a PCX-25", {m45}, &CLSID_CollectorPCX25, {p1, p2, tc, tc}},
      {"an object whose class cannot be read", {routeTestId(98), p1}, &CLSID_CollectorPCX45, {p1}},
  };
  (void)pcx25;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    drag(k.dragged);
    auto slot = qx::ComPtr<TEditObjectDragDrop>::attach(new TEditObjectDragDrop());
    std::vector<OBJID> candidates;
    EXPECT_EQ(CollectDroppedPoints(container.get(), slot.get(), candidates, *k.bound), S_OK);
    EXPECT_EQ(candidates, k.candidates);
  }
  qx::fwui::ClearDragDropSlot();
  auto slot = qx::ComPtr<TEditObjectDragDrop>::attach(new TEditObjectDragDrop());
  std::vector<OBJID> candidates;
  // With an empty slot there is nothing to read, which is an error here, in contrast to a drag
  // without points.
  EXPECT_TRUE(FAILED(CollectDroppedPoints(container.get(), slot.get(), candidates, CLSID_CollectorPCX45)));
}

TEST_F(RouteEditTest, DropsOnThePage) {
  plant();
  container->add(device, u"R", CLSID_RouteNode);
  TCollectorRouteEditor* e = showRoutes(device);
  ASSERT_NE(e->RouteForm(), nullptr);
  const QPoint at(0, 0);
  // A route object, or an object without points, collects nothing: told once.
  for (const OBJID& o : {device, e->CurrentRoute()}) {
    drag({o});
    boxes.clear();
    e->DragDrop(at);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, qx::ui::MessageBoxIcon::Information);
    EXPECT_NE(boxes[0].text.find(u"no points with \"Waveform\" or \"Spectrum\""), std::u16string::npos);
  }
  drag({s});
  e->DragDrop(at);  // a PCX-45 takes the spectrum point
  std::vector<OBJID> inGrid;
  e->CollectGridPointObjids(inGrid);
  // The dropped point goes into the grid, from where a save stores it; the route object itself is
  // not asked here.
  EXPECT_EQ(inGrid, (std::vector<OBJID>{s}));
  boxes.clear();
  // The second drop finds the point already in the route and drops it without a message.
  e->DragDrop(at);  // once only
  e->CollectGridPointObjids(inGrid);
  EXPECT_EQ(inGrid, (std::vector<OBJID>{s}));
  qx::fwui::ClearDragDropSlot();
  e->DragDrop(at);  // nothing readable dragged: no message
  EXPECT_TRUE(boxes.empty());
  drag({c1, c2});
  e->DragDrop(at);
  e->CollectGridPointObjids(inGrid);
  // Dropping both channels adds the two-channel point once.
  EXPECT_EQ(inGrid, (std::vector<OBJID>{s, tc}));
}

// A device without routes gets its first one by dropping on it. The new route is named "Route 1"
// and takes the dropped points.
TEST_F(RouteEditTest, TheFirstRouteIsCreatedByADrop) {
  plant();
  TCollectorRouteEditor* e = showRoutes(device);
  ASSERT_NE(e->RouteForm(), nullptr);
  TCollectorRouteEditorForm* before = e->RouteForm();
  QPointer<QWidget> old(before);
  drag({m45});
  e->DragDrop(QPoint(0, 0));
  ASSERT_EQ(e->Routes().size(), 1u);
  EXPECT_EQ(e->CurrentRouteIndex(), 0);
  // Reloading replaces the form, and the drop handler still runs inside the old one, so the reload
  // is posted.
  EXPECT_EQ(e->RouteForm(), before);  // the reload waits until the handler has returned
  QCoreApplication::sendPostedEvents();
  ASSERT_NE(e->RouteForm(), nullptr);
  EXPECT_EQ(e->CurrentRoute(), e->Routes()[0]);
  EXPECT_EQ(e->RouteForm()->RoutesComboBox->itemText(0), QStringLiteral("Route 1"));
  std::vector<OBJID> inGrid;
  e->CollectGridPointObjids(inGrid);
  EXPECT_EQ(inGrid, (std::vector<OBJID>{p1, p2, s, tc}));
  // The points are in the grid but not yet stored, so the page must count as changed.
  EXPECT_TRUE(e->Callback()->GetChanged());
  // A drop on another device whose first route the container refuses: told, nothing added.
  const OBJID other = add(shop, u"PCX45b", CLSID_CollectorPCX45);
  container->add(other, u"Route 1", CLSID_PointNode);  // the name is taken
  TCollectorRouteEditor* e2 = showRoutes(other);
  boxes.clear();
  // The slot still holds the machine from the first drop.
  e2->DragDrop(QPoint(0, 0));
  EXPECT_TRUE(e2->Routes().empty());
  EXPECT_EQ(boxesWithText(u"Invalid object name ('Route 1')").size(), 1u);
}

// Both strategies check a name the same way: not empty, and not used by a child of the device,
// whatever its class, ignoring case beyond ASCII as well. After that the container decides.
TEST_F(RouteEditTest, StrategiesTable) {
  const OBJID dev = container->add(container->root(), u"Dev", CLSID_CollectorPCX25);
  const OBJID routeA = container->add(dev, u"Маршрут А", CLSID_RouteNode);
  container->add(dev, u"Notes", CLSID_PointNode);
  // Long enough to show that the message repeats a refused name in full.
  const std::u16string longName(5000, u'x');
  struct Case {
    const char* what;
    bool rename;
    std::u16string name;
    bool refuse;
    bool accepted;
    std::u16string message;
  } cases[] = {
      {"case-only difference (Cyrillic)", false, u"маршрут а", false, false,
       u"An object with the name 'маршрут а' already exists! Please enter another name."},
      {"the unchanged name on rename", true, u"Маршрут А", false, false,
       u"An object with the name 'Маршрут А' already exists! Please enter another name."},
      {"a non-route child's name", false, u"NOTES", false, false,
       u"An object with the name 'NOTES' already exists! Please enter another name."},
      {"empty", false, u"", false, false, u"Empty object name! Please enter correct name."},
      {"a 5,000-character name refused", false, longName, true, false,
       u"Invalid object name ('" + longName + u"')! Please enter another name."},
      {"a refused rename", true, u"B", true, false, u"Invalid object name ('B')! Please enter another name."},
      {"created", false, u"New", false, true, u""},
      {"renamed", true, u"Renamed", false, true, u""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    boxes.clear();
    // A closed container lists no children and refuses every change.
    container->setClosed(k.refuse);
    CreateRoute create(container.get(), &dev);
    RenameRoute rename(container.get(), &dev, &routeA);
    // Both objects are made for each case, and the table picks the one to run; the other does
    // nothing.
    RenameStrategy& strategy = k.rename ? static_cast<RenameStrategy&>(rename) : create;
    EXPECT_EQ(strategy.Apply(k.name), k.accepted);
    container->setClosed(false);
    if (k.message.empty()) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, k.message);
      EXPECT_EQ(boxes[0].caption, u"Route");
      EXPECT_EQ(boxes[0].icon, qx::ui::MessageBoxIcon::Warning);
    }
    if (!k.rename) {
      // The id of the new route is set exactly when the creation succeeded, and callers rely on it
      // to select the route.
      EXPECT_EQ(create.m_Created != INVALID_OBJID, k.accepted);
      if (k.accepted) {
        EXPECT_EQ(ObjectClassOf(create.m_Created), CLSID_RouteNode);
      }
    }
  }
  char16_t name[64] = {};
  DWORD length = 0;
  ASSERT_EQ(container->GetObjectName(&routeA, 63, name, &length), S_OK);
  // The refused renames left the name alone; the one that was accepted is what remains.
  EXPECT_EQ(std::u16string(name), u"Renamed");
}

void pressKey(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

// OK asks the strategy and closes the dialog only if it accepts the name, so after a refusal the
// typed text is still there to be corrected.
TEST_F(RouteEditTest, TheNameDialogClosesOnlyWhenTheStrategyAccepts) {
  const OBJID dev = container->add(container->root(), u"Dev", CLSID_CollectorPCX25);
  container->add(dev, u"R1", CLSID_RouteNode);
  CreateRoute create(container.get(), &dev);
  TRenameDialog dialog(nullptr, &create);
  EXPECT_EQ(dialog.NameLabel->text(), QStringLiteral("Route name"));
  EXPECT_EQ(dialog.ButtonOK->text(), QStringLiteral("OK"));
  EXPECT_EQ(dialog.Cancel->text(), QStringLiteral("Cancel"));
  EXPECT_TRUE(dialog.ButtonOK->isDefault());
  dialog.show();
  dialog.NameEdit->setText(QStringLiteral("r1"));
  pressKey(dialog.NameEdit, Qt::Key_Return);  // Enter is OK: refused, still open
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.NameEdit->text(), QStringLiteral("r1"));
  // The strategy has shown its one box; the dialog adds none of its own.
  EXPECT_EQ(boxes.size(), 1u);
  pressKey(dialog.NameEdit, Qt::Key_Escape);  // Esc is Cancel, without asking
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(boxes.size(), 1u);
  // Nothing was created by the refused name or by the cancel.
  EXPECT_EQ(create.m_Created, INVALID_OBJID);
  dialog.show();
  dialog.NameEdit->setText(QStringLiteral("R2"));
  dialog.ButtonOK->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_NE(create.m_Created, INVALID_OBJID);
}

using ScreenshotRouteEditor = RouteEditorTest;

// The route editor of a collector with three routes, as a person checks it: the tool bar's
// buttons in their order with their hints, open or closed by the page's state; the routes in the
// container's order with the first chosen; the route box with the header's captions and values,
// the manual-input options, the grid's place and the folder panel below it, nothing covered.
TEST_F(ScreenshotRouteEditor, ThreeRoutesOfACollector) {
  namespace look = qx::test::look;
  // A collector with its serial number in a shop of a plant.
  const OBJID plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
  // A plant within a plant: the header joins the two names into one path and leaves the root out.
  const OBJID north = container->add(container->add(plants, u"Holding", CLSID_PlantNode), u"North", CLSID_PlantNode);
  const OBJID collector = add(container->add(north, u"Shop 1", CLSID_SegmentNode), u"PCX", CLSID_CollectorPCX25);
  // The serial number is part of the device's name in the header.
  templ<IPCX25Template>(collector, CLSID_PCX25Template, IID_IPCX25Template)->GetPtr()->SerialNumber = 2501;
  for (const char16_t* n : {u"Pumps", u"Fans", u"Compressors"}) container->add(collector, n, CLSID_RouteNode);
  TCollectorRouteEditor* e = showRoutes(collector);
  ASSERT_NE(e->ContainerForm(), nullptr);
  QWidget* top = e->ContainerForm();
  // Fixed before the picture is taken, because the positions below are measured in this window.
  top->resize(640, 520);
  top->show();
  const QImage image = qx::test::screenshot(top, "routeeditor_routes");
  TCollectorRouteEditorForm* f = e->RouteForm();
  ASSERT_NE(f, nullptr);
  // Loaded, with routes, editing, no map open: printing and the point buttons are closed.
  const struct {
    QToolButton* button;
    const char* hint;
    bool enabled;
  } buttons[] = {{f->NewRouteButton, "Create Route", true},
                 {f->EditRouteNameButton, "Rename Route", true},
                 {f->DeleteRouteButton, "Delete Route", true},
                 {f->MakeRouteReport, "View Route Map", true},
                 {f->PrintRouteReport, "Print Route Map", false},
                 {f->EditTransducerModels, "Transducer Model Editor", true},
                 {f->MovePointUp, "", false},
                 {f->MovePointDown, "", false},
                 {f->DeletePoint, "", false},
                 {f->DeleteAllPoints, "", false}};
  const QToolButton* before = nullptr;
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.hint);
    EXPECT_TRUE(look::wholly(top, b.button));
    EXPECT_EQ(b.button->toolTip(), QString::fromUtf8(b.hint));
    EXPECT_EQ(b.button->isEnabled(), b.enabled);
    // The buttons are compared in pairs along the array: each lies right of the one before it and
    // at the same height.
    if (before) {
      EXPECT_TRUE(look::leftOf(before, b.button, top));
      EXPECT_EQ(look::rectIn(before, top).top(), look::rectIn(b.button, top).top());
    }
    before = b.button;
  }
  EXPECT_FALSE(f->MakeRouteReport->isChecked());
  // The routes under the tool bar, the first chosen; the route box below.
  EXPECT_EQ(look::joined(comboItems()), look::joined({"Pumps", "Fans", "Compressors"}));
  EXPECT_EQ(f->RoutesComboBox->currentText(), QStringLiteral("Pumps"));
  EXPECT_TRUE(f->RoutesComboBox->isEnabled());
  EXPECT_TRUE(look::wholly(top, f->RoutesComboBox));
  EXPECT_TRUE(look::above(f->RoutesToolBar, f->RoutesComboBox, top));
  // More than two colours in the area mean that something is drawn there besides a plain box.
  EXPECT_GT(look::colourCount(image, look::rectIn(f->RoutesComboBox, top)), 2);
  EXPECT_EQ(f->RouteGroupBox->title(), QStringLiteral("Route"));
  EXPECT_TRUE(look::shows(top, f->RouteGroupBox));
  EXPECT_LT(look::rectIn(f->RouteGroupBox, top).top(), look::rectIn(f->RoutesComboBox, top).bottom());
  // The header: the captions in a column, each value right of its caption; the two options open,
  // each box left of its text; the pairing hint only for a DRK-740.
  QLabel* const captions[] = {f->CollectorLabel, f->PlantLabel, f->SegmentLabel};
  QLabel* const values[] = {f->CollectorNameLabel, f->PlantPathLabel, f->SegmentNameLabel};
  const char* const captionTexts[] = {"Device:", "Plant:", "Machine shop:"};
  const char* const valueTexts[] = {"PCX-25 Collector Serial No. 2501", "Holding\\North", "Shop 1"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(captionTexts[i]);
    EXPECT_EQ(captions[i]->text(), QString::fromUtf8(captionTexts[i]));
    EXPECT_EQ(values[i]->text(), QString::fromUtf8(valueTexts[i]));
    EXPECT_TRUE(look::wholly(top, values[i]));
    // A label narrower than its size hint would cut off its text.
    EXPECT_GE(values[i]->width(), values[i]->sizeHint().width());
    EXPECT_GT(look::colourCount(image, look::rectIn(values[i], top)), 1);
    EXPECT_EQ(look::rectIn(values[i], top).top(), look::rectIn(captions[i], top).top());
    EXPECT_TRUE(look::wholly(top, captions[i]));
    EXPECT_GE(captions[i]->width(), captions[i]->sizeHint().width());
    EXPECT_TRUE(look::leftOf(captions[i], values[i], top));
    EXPECT_EQ(look::rectIn(captions[i], top).left(), look::rectIn(captions[0], top).left());
    if (i > 0) {
      EXPECT_TRUE(look::above(captions[i - 1], captions[i], top));
    }
  }
  const struct {
    QCheckBox* box;
    QLabel* label;
    const char* text;
  } options[] = {
      {f->chkManualRotationsInput, f->lblManualRotationsInput, "Input fundamental frequency values manually"},
      {f->chkManualRegimeParamsInput, f->lblManualRegimeParamsInput,
       "Input operating mode parameters values manually"}};
  for (const auto& o : options) {
    SCOPED_TRACE(o.text);
    EXPECT_EQ(o.label->text(), QString::fromUtf8(o.text));
    EXPECT_TRUE(o.box->isEnabled());
    EXPECT_TRUE(look::wholly(top, o.label));
    EXPECT_TRUE(look::leftOf(o.box, o.label, top));
    EXPECT_TRUE(look::above(f->SegmentLabel, o.box, top));
  }
  EXPECT_TRUE(look::above(f->chkManualRotationsInput, f->chkManualRegimeParamsInput, top));
  // The collector is not a DRK-740, so the hint for pairing points stays hidden.
  EXPECT_FALSE(look::shows(top, f->lblSynchroPointsHint));
  // The grid's place between the header and the folder panel, which closes the route box; the
  // folder's text is not covered by its edit, the edit and its button follow it.
  EXPECT_TRUE(look::above(f->panRouteHeader, f->FileInspectionsPanel, top));
  // bottom() of a QRect is its last row inside, so the grid starts one below it, without a gap.
  EXPECT_EQ(look::rectIn(f->ctrOleContainer, top).top(), look::rectIn(f->panRouteHeader, top).bottom() + 1);
  EXPECT_LT(look::rectIn(f->ctrOleContainer, top).bottom(), look::rectIn(f->FileInspectionsPanel, top).top());
  EXPECT_TRUE(look::wholly(top, f->FileInspectionsPanel));
  EXPECT_EQ(f->InspPathLabel->text(), QStringLiteral("Keep device route data as inspection files in the folder:"));
  EXPECT_GE(f->InspPathLabel->width(), f->InspPathLabel->sizeHint().width());
  EXPECT_TRUE(look::leftOf(f->InspPathCheckBox, f->InspPathLabel, top));
  EXPECT_TRUE(look::leftOf(f->InspPathLabel, f->InspPathEdit, top));
  EXPECT_TRUE(look::leftOf(f->InspPathEdit, f->DirSelectButton, top));
  for (QWidget* w : {static_cast<QWidget*>(f->InspPathCheckBox), static_cast<QWidget*>(f->InspPathLabel),
                     static_cast<QWidget*>(f->InspPathEdit), static_cast<QWidget*>(f->DirSelectButton)}) {
    EXPECT_TRUE(look::wholly(top, w)) << w->metaObject()->className();
    EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
  }
  EXPECT_FALSE(f->InspPathCheckBox->isChecked());
}

using ScreenshotRouteNameDialog = RouteEditTest;

TEST_F(ScreenshotRouteNameDialog, CreateRoute) {
  const OBJID dev = container->add(container->root(), u"Dev", CLSID_CollectorPCX25);
  CreateRoute create(container.get(), &dev);
  // The dialog is created without a parent and shown without its modal loop, so the test can look
  // at it; no name is confirmed here.
  TRenameDialog dialog(nullptr, &create);
  dialog.setWindowTitle(QStringLiteral("Create Route"));
  dialog.NameEdit->setText(QStringLiteral("Pumps"));
  dialog.show();
  const QImage image = qx::test::screenshot(&dialog, "routename_dialog");
  // The caption, the name's label left of its edit with the typed name, OK (the
  // default) above Cancel right of them; nothing cut off.
  namespace look = qx::test::look;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Create Route"));
  // Compares the visible texts as a whole, so an additional or absent control would be noticed.
  EXPECT_EQ(look::joined(look::shownTexts(&dialog)), look::joined({"Route name", "Pumps", "OK", "Cancel"}));
  for (QWidget* w : look::shown<QWidget>(&dialog))
    EXPECT_TRUE(look::wholly(&dialog, w)) << w->metaObject()->className();
  EXPECT_GE(dialog.NameLabel->width(), dialog.NameLabel->sizeHint().width());
  EXPECT_TRUE(look::leftOf(dialog.NameLabel, dialog.NameEdit, &dialog));
  EXPECT_TRUE(look::leftOf(dialog.NameEdit, dialog.ButtonOK, &dialog));
  EXPECT_TRUE(look::above(dialog.ButtonOK, dialog.Cancel, &dialog));
  // Equal left edges put the two buttons into one column.
  EXPECT_EQ(look::rectIn(dialog.ButtonOK, &dialog).left(), look::rectIn(dialog.Cancel, &dialog).left());
  EXPECT_TRUE(dialog.ButtonOK->isDefault());
  EXPECT_TRUE(dialog.ButtonOK->isEnabled());
  EXPECT_TRUE(dialog.NameEdit->isEnabled());
  EXPECT_FALSE(dialog.NameEdit->isReadOnly());
  EXPECT_GT(look::colourCount(image, look::rectIn(dialog.NameEdit, &dialog)), 2);
}

}  // namespace pointsgridtest
