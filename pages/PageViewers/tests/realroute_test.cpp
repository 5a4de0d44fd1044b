// The collector route editor on a real SQLite container: real route nodes, points, archive and
// reference data; the machine grid is the recording editor fake.
#include <QCheckBox>
#include <QComboBox>

#include "collroute.h"
#include "pagefixture.h"
#include "qx/testing.h"
#include "qx/fakes/rigeditor.h"
#include "qx/oleauto.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcont/objcont.h"
#include "qxcontsup/route.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"
#include "routetrs.h"
#include "trsmodels.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

// Takes routes from grid rows to the stored route node and back. SetUp builds one machine with a
// single-channel point, a two-channel point and a tachometer point, and beside the plants a
// collector with one route. Grid rows carry their points as raw id arrays in user data, which the
// saving code turns into references, synchronous pairs, transducers and rotation sources. One test
// fills a stand-alone fake editor, while the others use the page's own grid. Results are read
// through the route's interfaces, opened on the same container.
class RealRoutePoints : public RealContainerTest {
 protected:
  // A static member of this name hides the one in the base class, so the base version has to be
  // called by hand. It runs once for all tests of the fixture.
  static void SetUpTestSuite() {
    RealContainerTest::SetUpTestSuite();
    // The grid form keeps its settings in the user's registry.
    ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ArvRegistry").string()}), 0);
  }
  void SetUp() override {
    RealContainerTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so the container is
    // checked again before it is used.
    ASSERT_TRUE(real);
    OBJID root;
    ASSERT_EQ(real->GetRootObject(&root), S_OK);
    ASSERT_EQ(real->CreateObject(&root, u"Plants", &CLSID_PlantRootNode, INVALID_GUID, &plants), S_OK);
    ASSERT_EQ(real->CreateObject(&plants, u"M", &CLSID_MachineNode, INVALID_GUID, &machine), S_OK);
    ASSERT_EQ(real->CreateObject(&machine, u"Model", &CLSID_MachineModelNode, INVALID_GUID, &model), S_OK);
    ASSERT_EQ(real->CreateObject(&model, u"E", &CLSID_ElemModelNode, INVALID_GUID, &elem), S_OK);
    ASSERT_EQ(real->CreateObject(&elem, u"P1", &CLSID_PointNode, INVALID_GUID, &p1), S_OK);
    // The two-channel point is a parent object with its channels X and Y as child points.
    ASSERT_EQ(real->CreateObject(&elem, u"MP", &CLSID_MultiChanelPointNode, INVALID_GUID, &mp), S_OK);
    ASSERT_EQ(real->CreateObject(&mp, u"X", &CLSID_PointNode, INVALID_GUID, &x), S_OK);
    ASSERT_EQ(real->CreateObject(&mp, u"Y", &CLSID_PointNode, INVALID_GUID, &y), S_OK);
    ASSERT_EQ(real->CreateObject(&elem, u"Tacho", &CLSID_PointNode, INVALID_GUID, &tacho), S_OK);
    ASSERT_EQ(real->CreateObject(&root, u"PCX", &CLSID_CollectorPCX25, INVALID_GUID, &device), S_OK);
    ASSERT_EQ(real->CreateObject(&device, u"R1", &CLSID_RouteNode, INVALID_GUID, &route), S_OK);
  }
  DWORD tagOf(const OBJID& id) {
    qx::ObjInfoHolder info;
    EXPECT_EQ(real->GetObjectsInfo(&id, 1, F_OBJINFO_TAG, info.get()), S_OK);
    // 0 also stands for a tag that could not be read; the caller checks for it before using the
    // tag as a rotation source.
    return info->nCount && info->aTag ? info->aTag[0] : 0;
  }
  // A grid element of a stand-alone editor with one point per key.
  qx::ComPtr<IElement> gridElement(std::initializer_list<std::vector<OBJID>> keys, std::vector<qx::ComPtr<IPoint>>* out) {
    qx::ComPtr<IRigEditorGrid> grid;
    qx::ComPtr<IElementArray> elements;
    qx::ComPtr<IElement> element;
    qx::ComPtr<IPointArray> points;
    EXPECT_EQ(editor->GetGrid(grid.put()), S_OK);
    EXPECT_EQ(grid->GetElementsArray(elements.put()), S_OK);
    EXPECT_EQ(elements->Add(element.put()), S_OK);
    EXPECT_EQ(element->GetPoints(points.put()), S_OK);
    for (const std::vector<OBJID>& key : keys) {
      qx::ComPtr<IPoint> p;
      EXPECT_EQ(points->Add(p.put()), S_OK);
      // The key is stored as bytes, so its length tells the kinds of row apart: one id is a single
      // point, two are a synchronous pair, three are the two channels followed by their parent.
      EXPECT_EQ(p->SetUserData(reinterpret_cast<const BYTE*>(key.data()), static_cast<ULONG>(key.size() * sizeof(OBJID))),
                S_OK);
      if (out) out->push_back(p);
    }
    return element;
  }

  // One new element of the route editor page's grid with one point per key.
  void addPageRows(TCollectorRouteEditor* e, std::initializer_list<std::vector<OBJID>> keys) {
    qx::ComPtr<IElementArray> elements;
    // ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    ASSERT_EQ(e->GridForm()->get_grid()->GetElementsArray(elements.put()), S_OK);
    qx::ComPtr<IElement> element;
    qx::ComPtr<IPointArray> points;
    ASSERT_EQ(elements->Add(element.put()), S_OK);
    ASSERT_EQ(element->GetPoints(points.put()), S_OK);
    for (const std::vector<OBJID>& key : keys) {
      qx::ComPtr<IPoint> p;
      ASSERT_EQ(points->Add(p.put()), S_OK);
      ASSERT_EQ(p->SetUserData(reinterpret_cast<const BYTE*>(key.data()), static_cast<ULONG>(key.size() * sizeof(OBJID))),
                S_OK);
    }
  }
  // The route's references as stored.
  std::vector<OBJID> storedRefs() {
    qx::ComPtr<IObjectRefCollectionInit> refs;
    EXPECT_EQ(real->OpenObject(&route, nullptr, IID_IObjectRefCollectionInit, refs.put_void(), 0), S_OK);
    // Zeroed, so the count is 0 and the array null until GetData fills them in.
    OBJREF_COLLECTION_DATA_tag data{};
    EXPECT_EQ(refs->GetData(&data), S_OK);
    // The ids are copied out first, because the arrays behind data are released on the next line.
    std::vector<OBJID> out(data.aObjectId, data.aObjectId + data.nCount);
    qx::freeObjRefCollectionData(&data);
    return out;
  }

  // Members are built in the order they are declared and destroyed in reverse, so this one exists
  // before the editor is created and until after it is released.
  qx::fakes::RigEditorClasses classes;
  qx::ComPtr<qx::fakes::FakeRigEditor> editor = qx::fakes::FakeRigEditor::create();
  OBJID plants, machine, model, elem, p1, mp, x, y, tacho, device, route;
};

}  // namespace

// A single-channel and a two-channel point written into the route and read back from it.
TEST_F(RealRoutePoints, TransducersAndRotationsWrittenToTheRoute) {
  OBJID trsRoot, trsModel, root;
  ASSERT_EQ(real->GetRootObject(&root), S_OK);
  ASSERT_EQ(real->CreateObject(&root, u"Models", &CLSID_TransducerModelsRootNode, INVALID_GUID, &trsRoot), S_OK);
  ASSERT_EQ(real->CreateObject(&trsRoot, u"AC-5", &CLSID_TransducerNode, INVALID_GUID, &trsModel), S_OK);
  {
    qx::ComPtr<IObjectRefCollectionInit> refs;
    ASSERT_EQ(real->OpenObject(&route, nullptr, IID_IObjectRefCollectionInit, refs.put_void(), 0), S_OK);
    // The two-channel point enters the route as its parent; its channels are not entries of their
    // own.
    OBJID ids[2] = {p1, mp};
    DWORD flags[2] = {0, 0};
    OBJREF_COLLECTION_DATA_tag data{};
    data.nCount = 2;
    // The structure only points at the local arrays, so they have to live until SetData returns.
    data.aFlags = flags;
    data.aObjectId = ids;
    ASSERT_EQ(refs->SetData(&data), S_OK);
  }
  qx::ComPtr<IRouteTransducer> transducers;
  qx::ComPtr<IRouteRotate> rotate;
  ASSERT_EQ(real->OpenObject(&route, nullptr, IID_IRouteTransducer, transducers.put_void(), 0), S_OK);
  // Both interfaces are asked of one route object, so the rotations and transducers are written to
  // the same route.
  ASSERT_EQ(transducers->QueryInterface(IID_IRouteRotate, rotate.put_void()), S_OK);
  TPointTrsModelList models;
  auto m = std::make_unique<tagPointTrsModel>();
  // The grid knows a model by its number and the route by its object id. This list joins the two:
  // 5 leads to the AC-5 node.
  m->nModelId = 5;
  m->objid = trsModel;
  models.Add(std::move(m));

  std::vector<qx::ComPtr<IPoint>> points;
  gridElement({{p1}, {x, y, mp}}, &points);
  const DWORD tag = tagOf(tacho);
  // The grid names a rotation source by the object's tag, and 0 there means no source, so a real
  // source needs another value.
  ASSERT_NE(tag, 0u);
  ASSERT_EQ(points[0]->put_Rotation(tag), S_OK);
  qx::ComPtr<ITransducer> t;
  ASSERT_EQ(points[0]->Transducer(0, t.put()), S_OK);
  t->put_ModelID(5);
  t->put_SensitivityVal(2.5f);
  t->put_SerialNumber(qx::Bstr(u"SN-1").get());
  ASSERT_EQ(points[1]->put_Rotation(0), S_OK);
  // Channel 1 is the second id of the row's key, which is y.
  ASSERT_EQ(points[1]->Transducer(1, t.put()), S_OK);
  t->put_ModelID(99);  // not in the list: no model
  t->put_SensitivityVal(7.f);

  // One object saves both rows. It works on the interfaces and the model list passed here, so
  // these must outlive it.
  SaveToRouteTransducer save(transducers.get(), rotate.get(), &models, real.get());
  ULONG written = 0;
  EXPECT_EQ(save(points[0].get(), &written), S_OK);
  EXPECT_EQ(save(points[1].get(), &written), S_OK);
  // The counter is added to, not reset: one transducer for p1 and two for the channels x and y
  // make 3.
  EXPECT_EQ(written, 3u);

  OBJID source = INVALID_OBJID;
  ASSERT_EQ(rotate->GetRotatePoint(p1, &source), S_OK);
  EXPECT_EQ(source, tacho);
  // The rotation source is asked for by the parent, while the transducer below is asked for by the
  // channel.
  ASSERT_EQ(rotate->GetRotatePoint(mp, &source), S_OK);
  EXPECT_EQ(source, INVALID_OBJID);
  ROUTE_TRANSDUCER_tag r{};
  ASSERT_EQ(transducers->GetTransducer(p1, &r), S_OK);
  EXPECT_EQ(r.transducer, trsModel);
  // 2.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(r.transducer_sense, 2.5f);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r.transducer_ser_num)), u"SN-1");
  ASSERT_EQ(transducers->GetTransducer(y, &r), S_OK);
  EXPECT_EQ(r.transducer, INVALID_OBJID);
  // Without a known model the sensitivity is dropped as well: 7 was set in the grid and 0 is
  // stored.
  EXPECT_EQ(r.transducer_sense, 0.f);
}

// The container's archive and reference data, which the grid form and the rotation choices read.
static void addRouteReferenceData(IObjectContainer* real) {
  OBJID root, archive, refData;
  ASSERT_EQ(real->GetRootObject(&root), S_OK);
  // Needed before a page is shown, and not part of SetUp because the transducer test works without
  // a page.
  ASSERT_EQ(real->CreateObject(&root, u"Archive", &CLSID_Archive, INVALID_GUID, &archive), S_OK);
  ASSERT_EQ(real->CreateObject(&root, u"Reference data", &CLSID_RefData, INVALID_GUID, &refData), S_OK);
}

TEST_F(RealRoutePoints, RoutesOfACollectorAndTheChosenRouteKept) {
  addRouteReferenceData(real.get());
  OBJID routes[3] = {route};
  ASSERT_EQ(real->CreateObject(&device, u"R2", &CLSID_RouteNode, INVALID_GUID, &routes[1]), S_OK);
  ASSERT_EQ(real->CreateObject(&device, u"R3", &CLSID_RouteNode, INVALID_GUID, &routes[2]), S_OK);
  {
    qx::ComPtr<IRouteSynchroPoints> sync;
    ASSERT_EQ(real->OpenObject(&routes[2], nullptr, IID_IRouteSynchroPoints, sync.put_void(), 0), S_OK);
    // Set on the third route only, so the check box shows which route's flags the page has read.
    ASSERT_EQ(sync->SetCustomRegimeParams(1), S_OK);
  }
  PageRef ref(CLSID_CollectorRouteEditor);
  ASSERT_EQ(ref.eo()->BindToObject(real.get(), &device, 0), S_OK);
  ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  auto* e = dynamic_cast<TCollectorRouteEditor*>(ref.page);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->RouteForm(), nullptr);
  QComboBox* combo = e->RouteForm()->RoutesComboBox;
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(0), QStringLiteral("R1"));
  EXPECT_EQ(combo->itemText(2), QStringLiteral("R3"));
  // With nothing chosen yet the page opens the first route in the list.
  EXPECT_EQ(e->CurrentRoute(), routes[0]);
  EXPECT_TRUE(e->Loaded());
  EXPECT_TRUE(combo->isEnabled());
  EXPECT_FALSE(e->RouteForm()->chkManualRegimeParamsInput->isChecked());

  // The third chosen: its flag word is read; applied and shown again it stays chosen.
  combo->setCurrentIndex(2);
  // Called by the test after moving the combo box, to load the route chosen there.
  e->RouteSelected();
  EXPECT_EQ(e->CurrentRoute(), routes[2]);
  EXPECT_TRUE(e->RouteForm()->chkManualRegimeParamsInput->isChecked());
  // The two check boxes have separate flags: setting the regime flag must not turn on manual
  // rotations.
  EXPECT_FALSE(e->RouteForm()->chkManualRotationsInput->isChecked());
  EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  // Showing the page again must not fall back to the first route.
  EXPECT_EQ(e->CurrentRouteIndex(), 2);
  EXPECT_EQ(e->RouteForm()->RoutesComboBox->currentIndex(), 2);
  EXPECT_EQ(e->CurrentRoute(), routes[2]);
  EXPECT_EQ(ref.eo()->UnbindFromObject(), S_OK);
  // Unbinding forgets the choice, so an index cannot be carried over to another collector.
  EXPECT_EQ(e->CurrentRouteIndex(), -1);
}

// The rotation choices read the frequency units from the real reference data, in the layout the
// data serve them; the test archive's unit table is empty, so no point qualifies.
TEST_F(RealRoutePoints, RotationChoicesFromTheRealReferenceData) {
  addRouteReferenceData(real.get());
  qx::ComPtr<IObjectContainerGlobals> globals;
  qx::ComPtr<IQueryRefData> refData;
  ASSERT_EQ(real->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), S_OK);
  ASSERT_EQ(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void()), S_OK);
  IUnknown* raw = nullptr;
  ASSERT_EQ(refData->QueryRefData(TResLoader().Language(), 1, nullptr, REFDATA_UNIT_TYPES, reinterpret_cast<void**>(&raw)),
            S_OK);
  // Takes over the reference received through the raw pointer, so it is released at the end of the
  // test.
  auto answer = qx::ComPtr<IUnknown>::attach(raw);
  qx::ComPtr<IODRefDataDescShortSymbol> units;
  // The page depends on the data being served with this interface; the check fails here if the
  // real data use another layout.
  EXPECT_EQ(answer->QueryInterface(IID_IODRefDataDescShortSymbol, units.put_void()), S_OK);

  PageRef ref(CLSID_CollectorRouteEditor);
  ASSERT_EQ(ref.eo()->BindToObject(real.get(), &device, 0), S_OK);
  // The page is bound but not shown: filling the choices needs the container, not the form.
  auto* e = dynamic_cast<TCollectorRouteEditor*>(ref.page);
  ASSERT_NE(e, nullptr);
  qx::ComPtr<IElement> element = gridElement({{p1}}, nullptr);
  EXPECT_EQ(e->FillRotationChoices(element.get()), S_OK);
  qx::fakes::FakeNameIDArray* list = editor->list("elements[0].rotationTypes");
  // An empty list and a missing one differ. The page must have reached this element's list and
  // then found nothing to add.
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->items().empty());
}

// Three single-channel rows, a two-channel row and a synchronous pair written back by the page
// and read back from the real route node: six references in grid order and one pair.
TEST_F(RealRoutePoints, SixReferencesWrittenBackAndReadFromTheRoute) {
  addRouteReferenceData(real.get());
  OBJID p2, p3, q1, q2;
  ASSERT_EQ(real->CreateObject(&elem, u"P2", &CLSID_PointNode, INVALID_GUID, &p2), S_OK);
  ASSERT_EQ(real->CreateObject(&elem, u"P3", &CLSID_PointNode, INVALID_GUID, &p3), S_OK);
  ASSERT_EQ(real->CreateObject(&elem, u"Q1", &CLSID_PointNode, INVALID_GUID, &q1), S_OK);
  ASSERT_EQ(real->CreateObject(&elem, u"Q2", &CLSID_PointNode, INVALID_GUID, &q2), S_OK);
  PageRef ref(CLSID_CollectorRouteEditor);
  ASSERT_EQ(ref.eo()->BindToObject(real.get(), &device, 0), S_OK);
  ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  auto* e = dynamic_cast<TCollectorRouteEditor*>(ref.page);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->RouteForm(), nullptr);
  ASSERT_EQ(e->CurrentRoute(), route);
  ASSERT_NO_FATAL_FAILURE(addPageRows(e, {{p1}, {p2}, {p3}, {x, y, mp}, {q1, q2}}));
  e->RouteForm()->chkManualRotationsInput->setChecked(true);
  // The rows and the check box were set from code, so the test marks the page as changed itself. A
  // successful save clears the mark again.
  e->Callback()->SetChanged(TRUE);
  EXPECT_EQ(e->SaveData(), S_OK);
  EXPECT_FALSE(e->Callback()->GetChanged());

  // Five rows give six references: one each for p1, p2 and p3, the parent alone for the
  // two-channel row, and both points for the pair.
  EXPECT_EQ(storedRefs(), (std::vector<OBJID>{p1, p2, p3, mp, q1, q2}));
  qx::ComPtr<IRouteSynchroPoints> sync;
  ASSERT_EQ(real->OpenObject(&route, nullptr, IID_IRouteSynchroPoints, sync.put_void(), 0), S_OK);
  OBJID partner = INVALID_OBJID;
  EXPECT_EQ(sync->GetSynchroPoint(q1, &partner), S_OK);
  EXPECT_EQ(partner, q2);
  // A point without a partner is answered with a code other than S_OK.
  EXPECT_NE(sync->GetSynchroPoint(p1, &partner), S_OK);
  LONG flag = 0;
  ASSERT_EQ(sync->GetCustomRotationRreq(&flag), S_OK);
  EXPECT_EQ(flag, 1);
}

// The route is stored in the order shown and shown again in that order; a point deleted in the
// tree while the page shows it is written no more, and the save goes through for the others.
TEST_F(RealRoutePoints, TheShownOrderIsStoredAndADeletedPointLeavesTheRoute) {
  addRouteReferenceData(real.get());
  OBJID p2, p3;
  ASSERT_EQ(real->CreateObject(&elem, u"P2", &CLSID_PointNode, INVALID_GUID, &p2), S_OK);
  ASSERT_EQ(real->CreateObject(&elem, u"P3", &CLSID_PointNode, INVALID_GUID, &p3), S_OK);
  // Every point measures a waveform, as the points a route takes do.
  OBJID wave1 = INVALID_OBJID;
  // The channels x and y get a waveform, but their parent mp does not. The waveform of p1 is
  // remembered, as it is deleted later.
  for (const OBJID& id : {p1, p2, p3, x, y}) {
    OBJID wave;
    ASSERT_EQ(real->CreateObject(&id, u"Wave", &CLSID_RetentionWave, INVALID_GUID, &wave), S_OK);
    if (id == p1) wave1 = wave;
  }
  PageRef ref(CLSID_CollectorRouteEditor);
  ASSERT_EQ(ref.eo()->BindToObject(real.get(), &device, 0), S_OK);
  ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  auto* e = dynamic_cast<TCollectorRouteEditor*>(ref.page);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->RouteForm(), nullptr);
  // The order differs on purpose from the order of creation, p1, mp, p2, p3, so a route sorted by
  // the tree would fail.
  ASSERT_NO_FATAL_FAILURE(addPageRows(e, {{p3}, {x, y, mp}, {p1}, {p2}}));
  e->Callback()->SetChanged(TRUE);
  ASSERT_EQ(e->SaveData(), S_OK);
  EXPECT_EQ(storedRefs(), (std::vector<OBJID>{p3, mp, p1, p2}));
  std::vector<OBJID> shown;
  // Loads the route again from the container, so the ids collected next reflect what was stored
  // and not the rows added above.
  e->RouteSelected();
  ASSERT_EQ(e->CollectGridPointObjids(shown), 0);
  EXPECT_EQ(shown, (std::vector<OBJID>{p3, mp, p1, p2}));

  // P1 goes from the tree while the page shows it: the save passes its row over (it failed on
  // the row's settings, every time, and the route could not be left) and the route keeps the rest.
  ASSERT_EQ(real->DeleteObject(&wave1), S_OK);
  ASSERT_EQ(real->DeleteObject(&p1), S_OK);
  e->Callback()->SetChanged(TRUE);
  EXPECT_EQ(e->SaveData(), S_OK);
  EXPECT_FALSE(e->Callback()->GetChanged());
  // Only p1 drops out: p3, mp, p1, p2 becomes p3, mp, p2, with the order of the rest unchanged.
  EXPECT_EQ(storedRefs(), (std::vector<OBJID>{p3, mp, p2}));
  e->RouteSelected();
  // The list still holds four ids from the call above, so the comparison also shows that the call
  // replaces its content.
  ASSERT_EQ(e->CollectGridPointObjids(shown), 0);
  EXPECT_EQ(shown, (std::vector<OBJID>{p3, mp, p2}));
  GUID cls{};
  // Leaving a row out of the route must not touch the objects of the other rows.
  EXPECT_EQ(real->GetObjectClass(&p2, &cls), S_OK);
}

// A stored pair of points of two machines, met when the user switches to its route: the route
// is told corrected, and the next save writes it without the pair.
TEST_F(RealRoutePoints, AnInvalidPairMetOnSwitchingRoutesIsWrittenOff) {
  addRouteReferenceData(real.get());
  OBJID machine2, model2, elem2, q;
  ASSERT_EQ(real->CreateObject(&plants, u"M2", &CLSID_MachineNode, INVALID_GUID, &machine2), S_OK);
  ASSERT_EQ(real->CreateObject(&machine2, u"Model", &CLSID_MachineModelNode, INVALID_GUID, &model2), S_OK);
  ASSERT_EQ(real->CreateObject(&model2, u"E", &CLSID_ElemModelNode, INVALID_GUID, &elem2), S_OK);
  // Q hangs under the second machine and p1 under the first, which is what makes the pair invalid.
  ASSERT_EQ(real->CreateObject(&elem2, u"Q", &CLSID_PointNode, INVALID_GUID, &q), S_OK);
  for (const OBJID& id : {p1, q}) {
    OBJID wave;
    ASSERT_EQ(real->CreateObject(&id, u"Wave", &CLSID_RetentionWave, INVALID_GUID, &wave), S_OK);
  }
  OBJID second;
  ASSERT_EQ(real->CreateObject(&device, u"R2", &CLSID_RouteNode, INVALID_GUID, &second), S_OK);
  {
    qx::ComPtr<IObjectRefCollectionInit> refs;
    ASSERT_EQ(real->OpenObject(&second, nullptr, IID_IObjectRefCollectionInit, refs.put_void(), 0), S_OK);
    OBJID ids[2] = {p1, q};
    DWORD flags[2] = {0, 0};
    OBJREF_COLLECTION_DATA_tag data{};
    data.nCount = 2;
    data.aFlags = flags;
    data.aObjectId = ids;
    ASSERT_EQ(refs->SetData(&data), S_OK);
  }
  qx::ComPtr<IRouteSynchroPoints> sync;
  ASSERT_EQ(real->OpenObject(&second, nullptr, IID_IRouteSynchroPoints, sync.put_void(), 0), S_OK);
  // Written through the route's own interface, which accepts the pair; only the page objects to it
  // later.
  ASSERT_EQ(sync->AddSynchroPoint(p1, q), S_OK);

  PageRef ref(CLSID_CollectorRouteEditor);
  ASSERT_EQ(ref.eo()->BindToObject(real.get(), &device, 0), S_OK);
  ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  auto* e = dynamic_cast<TCollectorRouteEditor*>(ref.page);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->RouteForm(), nullptr);
  // The page opens on the first route, which is empty, so the invalid pair is not met before the
  // switch.
  ASSERT_EQ(e->CurrentRoute(), route);
  // Emptied here so that the message found below can only come from the switch.
  boxes.clear();
  e->RouteForm()->RoutesComboBox->setCurrentIndex(1);
  e->RouteSelected();
  ASSERT_EQ(e->CurrentRoute(), second);
  EXPECT_FALSE(boxesWithText(u"The route has been corrected").empty());
  // This time the page raises the mark itself, and that is what makes the following apply write
  // the route.
  EXPECT_TRUE(e->Callback()->GetChanged());
  EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
  OBJID partner = INVALID_OBJID;
  // The pair is gone from the stored route, while both points stay in the grid, as the last check
  // shows.
  EXPECT_NE(sync->GetSynchroPoint(p1, &partner), S_OK);
  std::vector<OBJID> shown;
  ASSERT_EQ(e->CollectGridPointObjids(shown), 0);
  EXPECT_EQ(shown, (std::vector<OBJID>{p1, q}));
}
