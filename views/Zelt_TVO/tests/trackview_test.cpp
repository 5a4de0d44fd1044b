// The control: its registration read back and creation by ProgID in any letter case under an
// offscreen host, aggregation, the accessor table (null pointers, repeated calls, calls after the
// control is gone), the events a recording sink receives, the registered messages and the window
// life (initialisation, settings saved at every shut-down and at the window's end).
#include <gtest/gtest.h>

#include <QWidget>

#include <algorithm>
#include <string>

#include "qx/testing.h"
#include "qx/ui/window.h"
#include "tvohost.h"
#include "tvotest.h"

namespace {

using namespace tvo;
using namespace tvotest;

// Matches the whole recorded text, arguments included, so "SetFreqUnitButtons 1" and
// "SetFreqUnitButtons 0" count as different calls.
size_t countOf(const CTV_UIController& ui, const std::string& name) {
  const auto& c = ui.Calls();
  return static_cast<size_t>(std::count(c.begin(), c.end(), name));
}

// Registers the built library, reads its class entries back, then creates and activates the
// control through them, and finally unregisters it. The steps depend on each other: creation by
// CLSID needs the registration, and the last check needs the key to have existed.
TEST(TrackViewModule, RegisteredAndCreatedByItsProgIdInAnyCase) {
  DictionaryClasses classes;
  const std::string lib = qx::test::componentPath("Zelt_TVO").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  using qx::test::readClassesString;
  const std::u16string key = u"CLSID\\{C4159B8E-F3A3-41E8-9445-AE7138F09AC6}";
  EXPECT_EQ(readClassesString(key), u"Zelt_TrackViewObject Class");
  EXPECT_EQ(readClassesString(key + u"\\ProgID"), u"Zelt_TVO.Zelt_TrackViewObject.1");
  EXPECT_EQ(readClassesString(key + u"\\VersionIndependentProgID"), u"Zelt_TVO.Zelt_TrackViewObject");
  EXPECT_EQ(readClassesString(u"Zelt_TVO.Zelt_TrackViewObject\\CurVer"), u"Zelt_TVO.Zelt_TrackViewObject.1");
  EXPECT_TRUE(qx::test::hasClassesKey(u"Zelt_TVO.Zelt_TrackViewObject.1\\Insertable"));
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Insertable"));
  EXPECT_EQ(readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
  // The registered path is read back and reused, because the toolbox bitmap entry must name the
  // same module, followed by the resource number.
  const std::u16string path = readClassesString(key + u"\\InprocServer32");
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Programmable"));
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Control"));
  EXPECT_EQ(readClassesString(key + u"\\ToolboxBitmap32"), path + u", 102");
  EXPECT_EQ(readClassesString(key + u"\\MiscStatus"), u"0");
  // Subkey 1 stands for DVASPECT_CONTENT. The live object must report the same number from
  // GetMiscStatus for that aspect further down.
  EXPECT_EQ(readClassesString(key + u"\\MiscStatus\\1"), u"131473");
  EXPECT_EQ(readClassesString(key + u"\\TypeLib"), u"{EBCAAEDD-860D-4D89-99F3-EF99AF5DE612}");
  EXPECT_EQ(readClassesString(key + u"\\Version"), u"1.0");
  EXPECT_EQ(readClassesString(key, u"AppID"), u"{6E2B7C41-95D3-4A8F-B17E-2C48D0935A16}");
  EXPECT_EQ(readClassesString(u"AppID\\{6E2B7C41-95D3-4A8F-B17E-2C48D0935A16}"), u"Zelt_TVO");
  EXPECT_EQ(readClassesString(u"AppID\\Zelt_TVO.DLL", u"AppID"), u"{6E2B7C41-95D3-4A8F-B17E-2C48D0935A16}");
  EXPECT_EQ(readClassesString(u"TypeLib\\{EBCAAEDD-860D-4D89-99F3-EF99AF5DE612}\\1.0"), u"Zelt_TVO 1.0 Type Library");
  CLSID clsid{};
  // The prefix is in capitals while the registered ProgID is not, so this passes only if the
  // lookup ignores letter case.
  ASSERT_EQ(CLSIDFromProgID(u"ZELT_TVO.Zelt_TrackViewObject.1", &clsid), S_OK);  // as the black-box viewer asks
  EXPECT_EQ(clsid, CLSID_Zelt_TrackViewObject);
  {
    QWidget host;
    host.resize(900, 600);
    qx::ComPtr<IOleObject> ole;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, ole.put_void()), S_OK);
    auto site = qx::makeObject<HostSite>(&host);
    // The client site comes before the activation verb, since in-place activation gets its parent
    // window from the site.
    ASSERT_EQ(ole->SetClientSite(site.get()), S_OK);
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    // Activation must create exactly one direct child of the host: the control's own window.
    EXPECT_EQ(host.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
    DWORD status = 0;
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 131473u);
    // Late binding: Data is DISPID 3.
    qx::ComPtr<IDispatch> disp;
    ASSERT_EQ(ole->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
    LPOLESTR name = const_cast<LPOLESTR>(u"Data");
    DISPID id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 3);
    // No arguments are passed. The accessor's out pointer is its return value, so a late-bound
    // caller receives it in result as a VT_DISPATCH.
    DISPPARAMS none{};
    VARIANT result{};
    ASSERT_EQ(disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
    ASSERT_EQ(result.vt, VT_DISPATCH);
    qx::ComPtr<IZadudAR_Data> data;
    // QueryInterface takes a reference of its own, so data stays valid when VariantClear releases
    // the one held by the variant.
    EXPECT_EQ(result.pdispVal->QueryInterface(IID_IZadudAR_Data, data.put_void()), S_OK);
    VariantClear(&result);
    // Closing the control and taking the site away ends the ties between control and host while
    // the host widget still exists. The enclosing block then drops the remaining pointers before
    // the library is unregistered.
    EXPECT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
    ole->SetClientSite(nullptr);
  }
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  EXPECT_FALSE(qx::test::hasClassesKey(key));
}

// The Russian (1049) and English (1033) tables must hold the same text, so the header does not
// vary with the interface language.
TEST(TrackViewModule, StringTableHoldsTheEnvelopeHeader) {
  for (LANGID language : {LANGID{1049}, LANGID{1033}})
    EXPECT_EQ(tvoText(language, 5031), QString("TrackViewObject(KTR)")) << language;
}

// An outer object that aggregates the control.
class Outer final : public qx::ComObject<Outer, IOleClientSite> {
 public:
  // The site methods are fillers. The test needs this class only for an interface that it can
  // recognise as the outer object's.
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOTIMPL; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return S_OK; }
  qx::ComPtr<IUnknown> inner;

 private:
  // Passes a request for an interface that Outer lacks on to the aggregated control. The reference
  // gained from the inner QueryInterface is given back at once, so the returned pointer carries
  // none of its own. Without an inner object, or when it refuses, the result is null.
  void* queryOther(REFIID riid) override {
    void* p = nullptr;
    if (inner && SUCCEEDED(inner->QueryInterface(riid, &p))) static_cast<IUnknown*>(p)->Release();
    return p;
  }
};

TEST(TrackViewModule, AggregatedTheControlAnswersForItsOuter) {
  auto outer = qx::makeObject<Outer>();
  qx::ComPtr<IZelt_TrackViewObject> refused;
  // COM lets an aggregating caller ask for IUnknown only, because the outer object must receive
  // the inner's own unknown. Any other interface is refused with CLASS_E_NOAGGREGATION.
  EXPECT_EQ(CZelt_TrackViewObject::create(outer.get(), IID_IZelt_TrackViewObject, refused.put_void()),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(CZelt_TrackViewObject::create(outer.get(), IID_IUnknown, outer->inner.put_void()), S_OK);
  qx::ComPtr<IZelt_TrackViewObject> control;
  // The request goes to the outer object, which does not implement this interface itself and finds
  // it through queryOther.
  ASSERT_EQ(outer->QueryInterface(IID_IZelt_TrackViewObject, control.put_void()), S_OK);
  qx::ComPtr<IOleClientSite> back;
  EXPECT_EQ(control->QueryInterface(IID_IOleClientSite, back.put_void()), S_OK);  // the outer's identity
  EXPECT_EQ(back.get(), static_cast<IOleClientSite*>(outer.get()));
  // The order matters: the inner unknown is what keeps the control alive, so the interface
  // pointers obtained from the control are released before it.
  back = nullptr;
  control = nullptr;
  outer->inner = nullptr;
}

using Accessors = TrackView;

// Runs in three stages: null out pointers are rejected, repeated calls hand out the same
// sub-object, and then the control is released while its sub-objects are still held. In the last
// stage each call must return a defined answer without reaching a controller.
TEST_F(Accessors, NullPointersRepeatedCallsAndCallsAfterTheControlIsGone) {
  EXPECT_EQ(control_->Init(nullptr), E_POINTER);
  EXPECT_EQ(control_->Configuration(nullptr), E_POINTER);
  EXPECT_EQ(control_->Data(nullptr), E_POINTER);
  EXPECT_EQ(control_->Storage(nullptr), E_POINTER);
  EXPECT_EQ(control_->ViewProp(nullptr), E_POINTER);
  EXPECT_EQ(control_->UserProp(nullptr), E_POINTER);
  EXPECT_EQ(control_->Action(nullptr), E_POINTER);
  qx::ComPtr<IZadudAR_Init> init, init2;
  qx::ComPtr<IZadudAR_Config> config;
  qx::ComPtr<IZadudAR_Storage> storage;
  qx::ComPtr<IZadudAR_ViewProp> viewProp;
  qx::ComPtr<IZadudAR_UserProp> userProp;
  qx::ComPtr<IZadudAR_Action> action;
  qx::ComPtr<IZadudAR_Data> data2;
  ASSERT_EQ(control_->Init(init.put()), S_OK);
  ASSERT_EQ(control_->Init(init2.put()), S_OK);
  EXPECT_EQ(init.get(), init2.get());
  ASSERT_EQ(control_->Data(data2.put()), S_OK);
  EXPECT_EQ(data2.get(), data_.get());
  ASSERT_EQ(control_->Configuration(config.put()), S_OK);
  ASSERT_EQ(control_->Storage(storage.put()), S_OK);
  ASSERT_EQ(control_->ViewProp(viewProp.put()), S_OK);
  ASSERT_EQ(control_->UserProp(userProp.put()), S_OK);
  ASSERT_EQ(control_->Action(action.put()), S_OK);
  // These leaf objects are fetched while the control still exists, so that their behaviour after
  // its end can be checked below.
  qx::ComPtr<ITVO_Prop_Scale> propScale;
  qx::ComPtr<ITVO_Action_Scale> actScale, actScale2;
  ASSERT_EQ(userProp->get_Scale(propScale.put()), S_OK);
  ASSERT_EQ(action->get_Scale(actScale.put()), S_OK);
  ASSERT_EQ(action->get_Scale(actScale2.put()), S_OK);
  EXPECT_EQ(actScale.get(), actScale2.get());  // made once
  EXPECT_EQ(action->get_Print(nullptr), E_POINTER);

  // The extra data pointer and the fixture's references are dropped together. The S_FALSE answers
  // that follow show that the sub-objects still held do not keep the control working.
  data2 = nullptr;
  control_ = nullptr;  // the control goes; the host keeps its sub-objects
  view_ = nullptr;
  EXPECT_EQ(init->setLanguage(1033), S_FALSE);
  EXPECT_EQ(init->setMode(WM_STATIC), S_FALSE);
  EXPECT_EQ(config->EnablePanels(VP_ALL_PANELS), S_FALSE);
  EXPECT_EQ(config->Commit(), S_FALSE);
  EXPECT_EQ(storage->SaveUserProp(nullptr), S_FALSE);
  EXPECT_EQ(viewProp->Commit(), S_FALSE);
  ULONG type = 9;
  EXPECT_EQ(userProp->get_ViewDiagramType(&type), S_FALSE);
  EXPECT_EQ(userProp->put_FrequencyUnit(EN_UNIT_TYPE_rpm), S_FALSE);
  // Getters of the user properties answer S_FALSE and leave the pointer null, whereas those of the
  // action object answer E_NOTIMPL. A host has to expect both.
  qx::ComPtr<ITVO_Prop_Cursor> cursor;
  EXPECT_EQ(userProp->get_Cursor(cursor.put()), S_FALSE);
  EXPECT_FALSE(cursor);
  qx::ComPtr<ITVO_Action_About> about;
  EXPECT_EQ(action->get_About(about.put()), E_NOTIMPL);
  EXPECT_EQ(action->get_Scale(actScale2.put()), E_NOTIMPL);
  // The casts reach the implementation classes to show that the leaves' controller pointer has
  // been cleared, so the calls below have no stale controller to use.
  EXPECT_EQ(static_cast<CTVO_Action_Scale*>(actScale.get())->Controller(), nullptr);
  EXPECT_EQ(static_cast<CTVO_Prop_Scale*>(propScale.get())->Controller(), nullptr);
  EXPECT_EQ(actScale->X_Plus(), S_FALSE);  // the leaves held by the host act no more
  EXPECT_EQ(propScale->ShowDialogX(), S_FALSE);
}

using Events = TrackView;

// Drives the control with messages and property calls, then compares everything two sinks
// received. Both write to one shared log under their numbers 1 and 2, which makes the order
// between them visible as well as the order of events.
TEST_F(Events, FiredToEverySinkInConnectionOrderWithTheIdentifiersAsSent) {
  activate();
  load({10, 20});
  std::vector<EventSink::Event> log;
  auto first = qx::makeObject<EventSink>(1, &log);
  auto second = qx::makeObject<EventSink>(2, &log);
  qx::ComPtr<IConnectionPointContainer> cpc;
  ASSERT_EQ(control_->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
  qx::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(cpc->FindConnectionPoint(DIID__IZelt_TrackViewObjectEvents, point.put()), S_OK);
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(point->Advise(first.get(), &c1), S_OK);
  ASSERT_EQ(point->Advise(second.get(), &c2), S_OK);

  const TvoMessages& m = tvoMessages();
  HWND window = view_->ControlWidget();
  ASSERT_NE(window, nullptr);
  CTV_Measure* measure = view_->DataController()->Measures().at(1);
  EXPECT_EQ(SendMessageW(window, m.setActiveMeasure, 0, reinterpret_cast<LPARAM>(measure)), 0);
  // Refused with 1 and without an event. The size check on the log would fail if this call fired
  // one.
  EXPECT_EQ(SendMessageW(window, m.setActiveMeasure, 0, 12345), 1);  // not a measure of the control
  EXPECT_EQ(SendMessageW(window, m.trackSortChanged, 0, 0), 0);
  qx::ComPtr<IZadudAR_UserProp> userProp;
  ASSERT_EQ(control_->UserProp(userProp.put()), S_OK);
  EXPECT_EQ(userProp->put_ViewDiagramType(2), S_OK);  // switches, then the event
  EXPECT_EQ(userProp->put_ViewDiagramType(0), S_OK);  // passed on as 15: the event with the type shown
  EXPECT_EQ(SendMessageW(window, m.unitTypeChanged, 0, 1), 0);

  struct Want {
    DISPID id;
    VARTYPE vt;
    ULONG value;
  };
  // One row for each expected event, in the order of the calls above. The two equal rows with
  // identifier 4 come from the two diagram type calls: the second changes nothing on screen but
  // still reports type 2.
  const Want want[] = {{2, VT_BYREF | VT_UI4, 1}, {3, VT_I2, 0}, {4, VT_UI4, 2}, {4, VT_UI4, 2}, {5, VT_UI4, 1}};
  // Five events to two sinks make ten entries. This must be an ASSERT, because the loop indexes
  // want by i / 2 and a longer log would run past its end.
  ASSERT_EQ(log.size(), 2 * std::size(want));
  for (size_t i = 0; i < log.size(); ++i) {
    const EventSink::Event& e = log[i];
    // Entries alternate: i = 0 is the first event at sink 1, i = 1 the same event at sink 2, i = 2
    // the second event at sink 1 again.
    EXPECT_EQ(e.sink, static_cast<int>(i % 2) + 1) << i;
    EXPECT_EQ(e.id, want[i / 2].id) << i;
    EXPECT_EQ(e.vt, want[i / 2].vt) << i;
    EXPECT_EQ(e.value, want[i / 2].value) << i;
    // 1024 is LOCALE_USER_DEFAULT.
    EXPECT_EQ(e.lcid, 1024u) << i;
    EXPECT_EQ(e.args, 1u) << i;
  }
  // The unit message also sets the controller's unit buttons, exactly once, besides firing its
  // event.
  EXPECT_EQ(countOf(ui(), "SetFreqUnitButtons 1"), 1u);
  EXPECT_EQ(point->Unadvise(c1), S_OK);
  EXPECT_EQ(point->Unadvise(c2), S_OK);
}

using Messages = TrackView;

// Checks the messages during an update and again after it. Adding a track opens the update and
// Commit ends it, so everything between the two runs in the busy state.
TEST_F(Messages, HandlersAnswerOneWhileAnUpdateIsInProgress) {
  activate();
  load({10});
  const TvoMessages& m = tvoMessages();
  const UINT updateTimeMessages[] = {WM_SIZE, WM_DRAWITEM, WM_MEASUREITEM, WM_COMMAND, WM_TVO_REBUILD,
                                     m.deleteMeasure, m.refreshView, m.trackSortChanged, m.unitTypeChanged,
                                     m.setActiveMeasure};
  // Left without a Commit on purpose: this keeps the update open for the loop below.
  ASSERT_EQ(data_->Add(makeTrack(11).get()), S_OK);
  ui().ClearCalls();
  // All messages get the same parameters. An answer of 1 together with an empty call list shows
  // that they are turned away before the controller is reached.
  for (UINT msg : updateTimeMessages) EXPECT_EQ(send(msg, 0x8005, 0), 1) << msg;
  EXPECT_TRUE(ui().Calls().empty());
  EXPECT_EQ(send(m.trackTypeChanged, 0, 0), 0);  // always answered
  // The measure of the control's own array is made active while the update runs.
  CTV_Measure* own = view_->DataController()->Measures().at(0);
  // In the loop the same message carried 0 as its measure and was refused. With a real measure it
  // is accepted even though the update is still open.
  EXPECT_EQ(send(m.setActiveMeasure, 0, reinterpret_cast<LPARAM>(own)), 0);
  ui().ClearCalls();
  ASSERT_EQ(data_->Commit(), S_OK);
  // Commit may itself call the controller, so the list is emptied again and the comparison at the
  // end covers only the messages sent from here on.
  ui().ClearCalls();
  EXPECT_EQ(send(WM_COMMAND, 0x8005, 0), 0);
  EXPECT_EQ(send(WM_COMMAND, 0x8030, 0), 0);
  EXPECT_EQ(send(WM_TVO_REBUILD, 0, 0), 0);
  EXPECT_EQ(send(m.refreshView, 3, 0), 0);
  // 1 is DLGC_WANTARROWS: the window asks for the arrow keys. This message leaves no entry in the
  // controller's list.
  EXPECT_EQ(send(WM_GETDLGCODE, 0, 0), 1);
  // The two commands take different routes by their number: 0x8005 is 32773 and goes to
  // ViewCommand, 0x8030 is 32816 and goes to MenuCommand.
  const std::vector<std::string> expected{"ViewCommand 32773", "MenuCommand 32816", "RebuildActiveChart",
                                          "Refresh 3"};
  EXPECT_EQ(ui().Calls(), expected);
}

// Follows the window from activation through showing, hiding and shut-down to closing, using the
// controller's recorded calls as evidence. Storages are handed over before the first shut-down so
// that there is somewhere to save.
TEST_F(Messages, WindowLifeInitialisesTheControllerAndSavesAtEveryShutDown) {
  activate();
  EXPECT_EQ(ui().Calls().front(), "Initialize 25 0");
  ASSERT_NE(view_->ControlWidget(), nullptr);
  EXPECT_TRUE(view_->ControlWidget()->isHidden());  // until the host shows it
  // A Qt child counts as visible only when its parents are, so the host has to be shown before
  // isVisible can become true.
  host_->show();
  EXPECT_EQ(control_->Show(), S_OK);
  EXPECT_TRUE(view_->ControlWidget()->isVisible());
  EXPECT_EQ(control_->Hide(), S_OK);
  EXPECT_TRUE(view_->ControlWidget()->isHidden());
  EXPECT_EQ(ui().Window(), view_->ControlWidget());
  auto user = memoryStorage();
  auto viewStg = memoryStorage();
  qx::ComPtr<IZadudAR_Storage> storage;
  ASSERT_EQ(control_->Storage(storage.put()), S_OK);
  // Empty storages hold no view properties yet: the load answers 1.
  ASSERT_EQ(storage->InitStorage(user.get(), viewStg.get()), S_FALSE);
  EXPECT_EQ(control_->ShutDown(), S_OK);
  // A second shut-down is not skipped: it saves again, which gives the count of 2 below.
  EXPECT_EQ(control_->ShutDown(), S_OK);
  EXPECT_EQ(countOf(ui(), "SaveUserProp"), 2u);
  view_->Close(OLECLOSE_NOSAVE);  // the window's end shuts down once more
  EXPECT_EQ(countOf(ui(), "SaveUserProp"), 3u);
  EXPECT_EQ(countOf(ui(), "SaveViewProp"), 3u);
  // Three saves but a single DestroyWindows: shutting down saves without tearing down the windows,
  // and only the close does that.
  EXPECT_EQ(countOf(ui(), "DestroyWindows"), 1u);
}

using SubObjects = TrackView;

// Checks what the sub-objects pass to the controller, both through its state and through the exact
// list of recorded calls. The list is cleared before each group, so a call that should have no
// effect shows up as soon as it records something.
TEST_F(SubObjects, InitUserPropAndConfigWithTheRecordingController) {
  qx::ComPtr<IZadudAR_Init> init;
  qx::ComPtr<IZadudAR_UserProp> user;
  qx::ComPtr<IZadudAR_Config> config;
  ASSERT_EQ(control_->Init(init.put()), S_OK);
  ASSERT_EQ(control_->UserProp(user.put()), S_OK);
  ASSERT_EQ(control_->Configuration(config.put()), S_OK);
  ULONG type = 0;
  ASSERT_EQ(user->get_ViewDiagramType(&type), S_OK);
  EXPECT_EQ(type, ULONG{DVT_BODE});
  EXPECT_EQ(init->setMode(WM_STATIC), S_OK);  // static: Nyquist, which is allowed
  EXPECT_EQ(ui().WorkMode(), 2u);
  ASSERT_EQ(user->get_ViewDiagramType(&type), S_OK);
  EXPECT_EQ(type, ULONG{DVT_NYQUIST});
  EXPECT_EQ(init->setMode(2), S_FALSE);
  // Returns to the dynamic mode, which the controller holds as 1, against 2 for static.
  EXPECT_EQ(init->setMode(WM_DYNAMIC), S_OK);
  EXPECT_EQ(ui().WorkMode(), 1u);
  EXPECT_EQ(user->get_ViewDiagramType(nullptr), E_POINTER);

  struct Unit {
    ULONG put, get;
  };
  // The order of the rows matters: 7 follows 201, so reading back 202 shows that an unknown unit
  // selects 202 and does not merely keep the previous one.
  for (const Unit u : {Unit{202, 202}, Unit{201, 201}, Unit{7, 202}}) {
    EXPECT_EQ(user->put_FrequencyUnit(u.put), S_OK);
    ULONG got = 0;
    EXPECT_EQ(user->get_FrequencyUnit(&got), S_OK);
    EXPECT_EQ(got, u.get) << u.put;
  }
  ui().ClearCalls();
  EXPECT_EQ(user->put_ViewDiagramType(1), S_OK);
  // 5 is not a diagram type, and the controller receives 15 in its place, as it does for 0.
  EXPECT_EQ(user->put_ViewDiagramType(5), S_OK);
  const std::vector<std::string> switches{"SwitchDiagram 1", "SwitchDiagram 15"};
  EXPECT_EQ(ui().Calls(), switches);

  ui().ClearCalls();
  EXPECT_EQ(config->SetListCheckBox(VARIANT_TRUE), S_OK);  // nothing
  EXPECT_EQ(config->EnableToolbar(VARIANT_FALSE), S_OK);
  // Only the toolbar bit is taken out of the mask; the other panels stay enabled.
  EXPECT_EQ(ui().Panels(), ULONG{VP_ALL_PANELS & ~VP_TOOLBAR_PANEL});
  EXPECT_EQ(config->EnableViewTypes(DVT_NYQUIST), S_OK);  // Bode no longer allowed: Nyquist shown
  EXPECT_EQ(ui().DiagramType(), ULONG{DVT_NYQUIST});
  EXPECT_EQ(init->setLanguage(1033), S_OK);
  EXPECT_EQ(ui().Language(), 1033);
  // SetListCheckBox has no entry although it answered S_OK, and the change to Nyquist appears only
  // as SetViewTypes, with no separate SwitchDiagram.
  const std::vector<std::string> calls{"EnableToolbar 0", "SetViewTypes 2", "SetLanguage 1033"};
  EXPECT_EQ(ui().Calls(), calls);
}

}  // namespace
