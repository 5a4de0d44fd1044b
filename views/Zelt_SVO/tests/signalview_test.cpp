// The signal view control: its registration and creation by class id under a host widget, the
// windows it builds, its setters and getters (booleans, ranges, null pointers), the language
// set before the window, and its events to the host's sinks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "qx/pdffile.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/datefmt.h"
#include "qx/qt_app.h"
#include "qx/screenshot.h"
#include "qx/testing.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qxchart/dialogs.h"
#include "qxchart/drawing.h"
#include "qxchart/toolfit.h"
#include "qxchart/uioptions.h"
#include "qxchart/utils.h"
#include "qxreport/report.h"
#include "dragdrop.h"
#include "module.h"
#include "signalview.h"
#include "svodata.h"
#include "svotest.h"

namespace {

using namespace svo;

// The least a container has to offer the control: the OLE site calls answer S_OK or E_NOTIMPL and
// do nothing, and GetParentWidget names the widget under which the control builds its window. The
// fixture and the tests that create further controls of their own use the same class.
class HostSite final : public qx::ComObject<HostSite, IOleClientSite, IQxControlSite> {
 public:
  explicit HostSite(QWidget* parent) : parent_(parent) {}
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOTIMPL; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return S_OK; }
  // Hands out the plain pointer given at construction without owning it, so the host widget must
  // outlive the control's use of the site. The fixture's TearDown keeps that order.
  HRESULT GetParentWidget(HWND* p) override {
    *p = parent_;
    return S_OK;
  }

 private:
  QWidget* parent_;
};

// A host's event sink: records each event with its arguments (declaration order).
class EventSink final : public qx::ComObject<EventSink, IDispatch> {
 public:
  // The arguments are plain struct copies of the VARIANTs, made without VariantCopy. Numbers and
  // booleans can therefore be read after the call, while a string or interface pointer in an
  // argument would still belong to the sender.
  struct Event {
    DISPID id;
    std::vector<VARIANT> args;
  };
  // A test gives E_FAIL to the first of two sinks to show that a sink's failure does not keep the
  // event from the next one.
  explicit EventSink(HRESULT answer = S_OK) : answer_(answer) {}
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // DISPPARAMS holds the arguments last first, so the loop walks the array from its end: with
  // three arguments it reads rgvarg[2], [1], [0], and args[0] is the first one declared. Comparing
  // i with 0 before using i - 1 keeps the unsigned index from wrapping when an event has no
  // arguments.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    Event e{id, {}};
    for (UINT i = p->cArgs; i > 0; --i) e.args.push_back(p->rgvarg[i - 1]);
    events.push_back(e);
    return answer_;
  }
  std::vector<Event> events;

 private:
  // A sink of the dispinterface answers its IID.
  void* queryOther(REFIID riid) override {
    // Calls on a dispinterface go through IDispatch::Invoke, so the IDispatch pointer can answer
    // for the event IID as well. Any other IID gets null here.
    return riid == DIID__IZelt_SignalViewObjectEvents ? static_cast<IDispatch*>(this) : nullptr;
  }
  HRESULT answer_;
};

// One control per test, made by the class's own create function and so without any registration.
// It is sited under a shown host widget but stays without a window until the test calls
// activate(); tests that need just the options and the interface's setters leave that call out.
class SignalView : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text language is a setting outside the control, and several tests end with language
    // 1033. Setting it here gives each test the same start, whatever ran before.
    qx::chart::SetTextLanguage(25);
    host_ = std::make_unique<QWidget>();
    host_->resize(1000, 700);
    host_->show();  // resize events reach shown windows at once
    ASSERT_EQ(CSignalView::create(nullptr, IID_IZelt_SignalViewObject, control_.put_void()), S_OK);
    // A second view of the object that control_ holds, for the OLE methods, options and controller
    // that the interface does not offer. It counts no reference, so it is valid just as long as
    // control_ is.
    view_ = static_cast<CSignalView*>(control_.get());
    site_ = qx::makeObject<HostSite>(host_.get());
    ASSERT_EQ(view_->SetClientSite(site_.get()), S_OK);
  }
  // The order matters. Close takes the control's window off the host and clearing the site ends
  // the control's link to it, while both still exist; then the last reference of the fixture goes.
  // The host widget is destroyed last, because Qt deletes child widgets with their parent and
  // would take the control's window from under it.
  void TearDown() override {
    view_->Close(OLECLOSE_NOSAVE);
    view_->SetClientSite(nullptr);
    view_ = nullptr;
    control_ = nullptr;
    host_.reset();
  }
  void activate() {
    ASSERT_EQ(view_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
  }
  // Gives null if GetWindow writes no handle, so a test that needs the window checks for that
  // first.
  QWidget* window() {
    HWND w = nullptr;
    view_->GetWindow(&w);
    return w;
  }
  // The cookie is not kept, so a sink cannot be disconnected again and goes on recording until the
  // end of the test. Sinks advised one after the other on the same control are separate
  // connections.
  void advise(EventSink* sink) {
    qx::ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(view_->FindConnectionPoint(DIID__IZelt_SignalViewObjectEvents, cp.put()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(sink, &cookie), S_OK);
  }

  std::unique_ptr<QWidget> host_;
  qx::ComPtr<IZelt_SignalViewObject> control_;
  CSignalView* view_ = nullptr;
  qx::ComPtr<HostSite> site_;
};

// Goes the way a real host goes: the library registers itself, the registry entries are compared,
// and the control is then created from its ProgID instead of through the create function that the
// fixture uses.
TEST(SignalViewModule, RegisteredAsAControlAndCreatedByItsClassId) {
  const std::string lib = qx::test::componentPath("Zelt_SVO").string();
  // An ASSERT, since all registry checks and the creation by ProgID below rest on a successful
  // registration.
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  const std::u16string key = u"CLSID\\{3783007A-D3B3-4C0E-AA05-14B823C04F8A}";
  using qx::test::readClassesString;
  EXPECT_EQ(readClassesString(key), u"Zelt_SignalViewObject Class");
  EXPECT_EQ(readClassesString(key + u"\\ProgID"), u"Zelt_SVO.Zelt_SignalViewObject.1");
  EXPECT_EQ(readClassesString(u"Zelt_SVO.Zelt_SignalViewObject\\CurVer"), u"Zelt_SVO.Zelt_SignalViewObject.1");
  EXPECT_EQ(readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
  // The path depends on where the library was built, so it is read once and used to form the
  // expected bitmap entry, which is this path followed by the resource number.
  const std::u16string path = readClassesString(key + u"\\InprocServer32");
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Programmable"));
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Control"));
  EXPECT_EQ(readClassesString(key + u"\\ToolboxBitmap32"), path + u", 102");
  EXPECT_EQ(readClassesString(key + u"\\MiscStatus"), u"0");
  EXPECT_EQ(readClassesString(key + u"\\MiscStatus\\1"), u"131473");
  EXPECT_EQ(readClassesString(key + u"\\TypeLib"), u"{A7E585CA-513F-4945-A69E-568AB0588481}");
  EXPECT_EQ(readClassesString(key + u"\\Version"), u"1.0");

  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Zelt_SVO.Zelt_SignalViewObject", &clsid), S_OK);
  {
    // The braces end the life of the host widget, the site and the interface pointers before the
    // library is unregistered.
    QWidget host;
    host.resize(900, 600);
    qx::ComPtr<IOleObject> ole;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, ole.put_void()), S_OK);
    auto site = qx::makeObject<HostSite>(&host);
    ASSERT_EQ(ole->SetClientSite(site.get()), S_OK);
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    EXPECT_FALSE(host.findChildren<QTreeView*>().isEmpty());  // the signal list
    // Late binding: a getter by name and by its DISPID.
    qx::ComPtr<IDispatch> disp;
    ASSERT_EQ(ole->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
    // GetIDsOfNames takes its names through non-const pointers although they are input, hence the
    // cast on the literal.
    LPOLESTR name = const_cast<LPOLESTR>(u"getViewSignalType");
    DISPID id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 0x10f);
    // No argument is passed although the interface method has an out parameter: called through
    // Invoke with a result VARIANT, the getter delivers its value there, as VT_I4.
    DISPPARAMS none{};
    VARIANT result{};
    ASSERT_EQ(disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, VST_SPECTRUM);
    EXPECT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
    // After Close no widget of any kind may be left under the host, so the search is for plain
    // QWidget and not for the list alone.
    EXPECT_TRUE(host.findChildren<QWidget*>().isEmpty());
    ole->SetClientSite(nullptr);
  }
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
}

// Checks the window tree and the defaults after activation, then that the size and the set of
// visible panels reach the child windows.
TEST_F(SignalView, ActivationBuildsTheWindowsAndThePanelSetLaysThemOut) {
  activate();
  CSV_UIController& c = view_->Controller();
  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(window()->parentWidget(), host_.get());
  ASSERT_NE(c.ToolBar().window(), nullptr);
  ASSERT_NE(c.StatusBar(), nullptr);
  ASSERT_NE(c.MainSplitter(), nullptr);
  ASSERT_NE(c.SignalList().window(), nullptr);
  EXPECT_EQ(c.ActivePane(), c.SpectrumPane());
  EXPECT_EQ(view_->Options().signalType(), VST_SPECTRUM);
  EXPECT_EQ(view_->Options().unitIndex(), 0);
  EXPECT_EQ(view_->Options().GetLanguage(), 1049);

  // A new extent resizes the window and its children follow.
  SIZEL ext{pixelsToHimetric(640, window()->logicalDpiX()), pixelsToHimetric(480, window()->logicalDpiY())};
  // Extents are in HIMETRIC, hundredths of a millimetre, so the wanted pixels are converted with
  // the window's own resolution, separately for x and y. The size compared next is exact: rounding
  // there and back must not lose a pixel of 640 x 480.
  ASSERT_EQ(view_->SetExtent(DVASPECT_CONTENT, &ext), S_OK);
  EXPECT_EQ(window()->size(), QSize(640, 480));
  EXPECT_EQ(c.MainSplitter()->width(), 640);

  // The panel set replaces the one before it and adds nothing to it. The cases run on the same
  // control one after the other, so the tool bar shown by the first must be gone in the second,
  // and 7 must bring all three back.
  struct Case {
    ULONG panels;
    bool toolBar, splitter, status;
  };
  for (const Case& k : {Case{VP_TOOLBAR, true, false, false}, Case{0, false, false, false},
                        Case{VP_SIGNAL_LIST, false, true, false}, Case{7, true, true, true}}) {
    SCOPED_TRACE(k.panels);
    EXPECT_EQ(control_->showViewPanels(k.panels), S_OK);
    // isVisibleTo asks whether the child would show if the control's window did, so the answer
    // does not depend on the state of the host.
    EXPECT_EQ(c.ToolBar().window()->isVisibleTo(window()), k.toolBar);
    EXPECT_EQ(c.MainSplitter()->isVisibleTo(window()), k.splitter);
    EXPECT_EQ(c.StatusBar()->isVisibleTo(window()), k.status);
  }
  EXPECT_EQ(control_->showViewPanels(VP_SIGNAL_LIST), S_OK);
  // With the list as the one panel left, the splitter goes into its single-pane mode for the
  // bottom pane, and the list takes the full height instead of its default one.
  EXPECT_EQ(c.MainSplitter()->GetSinglePaneMode(), CSVSplitPane::kBottom);
  EXPECT_EQ(c.SignalList().window()->height(), c.MainSplitter()->height());
}

// The first call comes before any window exists, so the language has to wait in the options until
// the activation builds the windows, and the activation must not put its default of 1049 over it.
TEST_F(SignalView, ALanguageSetBeforeTheWindowIsKept) {
  EXPECT_EQ(control_->setLanguage(1033), S_OK);
  activate();
  EXPECT_EQ(view_->Options().GetLanguage(), 1033);
  // The text language is the primary language part of the language id: 1033 & 0x3FF = 9, as 1049 &
  // 0x3FF = 25 in SetUp.
  EXPECT_EQ(qx::chart::GetTextLanguage(), 9);
  // With the window: everything relabelled; the same language again relabels nothing.
  EXPECT_EQ(control_->setLanguage(1049), S_OK);
  EXPECT_EQ(view_->Options().GetLanguage(), 1049);
  EXPECT_EQ(control_->setLanguage(1049), S_OK);
  // Called twice with the same value, so the second call meets a control that already has the
  // large images and still has to answer S_OK.
  EXPECT_EQ(control_->setImageSize(-1), S_OK);
  EXPECT_TRUE(view_->Options().IsLargeImages());
  EXPECT_EQ(control_->setImageSize(-1), S_OK);
}

// Hosts pass true as -1, the VARIANT_TRUE of the platform, or as 1. Both must be taken by the
// setters, while the getters answer 1 in either case. The flags are first set to 0 where a true
// value left by the first round could hide a setter that does nothing.
TEST_F(SignalView, BooleansTakeEveryNonZeroValueAndAnswerOneOrZero) {
  for (VARIANT_BOOL t : {VARIANT_BOOL{1}, VARIANT_BOOL{-1}}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(control_->showPopupMenu(0), S_OK);
    EXPECT_FALSE(view_->Options().IsPopupMenus());
    EXPECT_EQ(control_->showPopupMenu(t), S_OK);
    EXPECT_TRUE(view_->Options().IsPopupMenus());
    EXPECT_EQ(control_->allowAddDragDrop(t), S_OK);
    EXPECT_TRUE(view_->Options().IsAllowAdd());
    EXPECT_EQ(control_->setExtraLinesParams(t, t, t), S_OK);
    // Starts at 7, which is neither of the two answers, so a getter that leaves an output
    // unwritten is noticed.
    VARIANT_BOOL a = 7, b = 7, c = 7;
    EXPECT_EQ(control_->getExtraLinesParams(&a, &b, &c), S_OK);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 1);
    // The mixed pattern shows that the three flags keep their places; three equal values would not
    // reveal a swap.
    EXPECT_EQ(control_->setSpectrumCursorProp(t, 0, t), S_OK);
    EXPECT_EQ(control_->getSpectrumCursorProp(&a, &b, &c), S_OK);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(control_->setRunSpeedInHz(0), S_OK);
    EXPECT_EQ(control_->setRunSpeedInHz(t), S_OK);
    EXPECT_EQ(control_->isRunSpeedInHz(&a), S_OK);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(control_->setSignalSortType(SST_DATE_TIME, t, 0), S_OK);
    ULONG type = 9;
    EXPECT_EQ(control_->getSignalSortType(&type, &a, &b), S_OK);
    EXPECT_EQ(type, static_cast<ULONG>(SST_DATE_TIME));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
  }
}

// A refused call must leave the control as it was, so the values are read before and after the
// whole series of bad calls and not after each one.
TEST_F(SignalView, OutOfRangeValuesAndNullPointersAreRefusedAndNothingIsStored) {
  // Reads through the public getters the four numbers that the refused setters could have changed.
  // The booleans are needed as outputs but are not compared.
  const auto before = [&] {
    LONG type = 0, system = 0, count = 0, band = 0;
    VARIANT_BOOL x = 0, y = 0;
    control_->getViewSignalType(&type);
    control_->getSystemOfUnits(&system);
    control_->getExtremumParams(&x, &y, &count);
    control_->getProfileParams(&x, &band);
    return std::vector<LONG>{type, system, count, band};
  };
  const std::vector<LONG> start = before();
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
  };
  VARIANT_BOOL v = 0;
  ULONG u = 0;
  // The numbers lie just outside their ranges: 101 extremums are refused while 100 are taken
  // below, and a profile band of 21 is refused while 20 is taken. The getters among the cases miss
  // one output pointer each, even where their other outputs are valid.
  const Case cases[] = {
      {"signal type 4", [&] { return control_->setViewSignalType(4); }},
      {"signal type -1", [&] { return control_->setViewSignalType(-1); }},
      {"system 0", [&] { return control_->setSystemOfUnits(0); }},
      {"system 3", [&] { return control_->setSystemOfUnits(3); }},
      {"extremums -1", [&] { return control_->setExtremumParams(1, 1, -1); }},
      {"extremums 101", [&] { return control_->setExtremumParams(1, 1, 101); }},
      {"profile band -1", [&] { return control_->setProfileParams(1, -1); }},
      {"profile band 21", [&] { return control_->setProfileParams(1, 21); }},
      {"list height 0", [&] { return control_->setSignalListDefaultHeight(0); }},
      {"getSystemOfUnits", [&] { return control_->getSystemOfUnits(nullptr); }},
      {"getSignalSortType", [&] { return control_->getSignalSortType(&u, nullptr, &v); }},
      {"isRunSpeedInHz", [&] { return control_->isRunSpeedInHz(nullptr); }},
      {"getViewUnitType", [&] { return control_->getViewUnitType(nullptr); }},
      {"getWaveParams", [&] { return control_->getWaveParams(&v, nullptr); }},
      {"initStorage one", [&] { return control_->initStorage(svotest::memoryStorage().get(), nullptr); }},
      {"saveUserProp", [&] { return control_->saveUserProp(nullptr); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), E_INVALIDARG) << c.what;
  EXPECT_EQ(before(), start);
  // initStorage got one of its two storages and was refused as a whole; the one it did get must
  // not have been kept.
  EXPECT_EQ(view_->Options().GetUserStorage(), nullptr);
  EXPECT_EQ(control_->setExtremumParams(1, 1, 100), S_OK);
  EXPECT_EQ(control_->setProfileParams(1, 20), S_OK);
  EXPECT_EQ(control_->undo(), E_NOTIMPL);
  EXPECT_EQ(control_->redo(), E_NOTIMPL);
}

// The unit is given as a code and read back as the code of the pane's system of units, so 113
// comes back as 103. An event follows a real change of the unit and not each call of the setter.
TEST_F(SignalView, UnitCodesAndTheirEvents) {
  activate();
  // The failing sink is advised first, so the events found in the second one prove that the
  // control goes on after an error.
  std::vector<qx::ComPtr<EventSink>> sinks{qx::makeObject<EventSink>(E_FAIL), qx::makeObject<EventSink>()};
  for (auto& s : sinks) advise(s.get());
  EXPECT_EQ(control_->setViewUnitType(104), E_NOTIMPL);
  // Mils in SI: displacement, the pane's unit from now on.
  EXPECT_EQ(control_->setViewUnitType(113), S_OK);
  LONG code = 0;
  EXPECT_EQ(control_->getViewUnitType(&code), S_OK);
  EXPECT_EQ(code, 103);
  // The count so far is the base for the checks below, so they do not depend on how many events
  // the switch to 113 has sent.
  const size_t first = sinks[1]->events.size();
  EXPECT_EQ(control_->setViewUnitType(103), S_OK);  // unchanged: no event
  EXPECT_EQ(sinks[1]->events.size(), first);
  EXPECT_EQ(control_->setViewUnitType(102), S_OK);
  for (auto& s : sinks) {
    // Both sinks have the same count, so the one that answered E_FAIL was not dropped either: it
    // got the later event too.
    ASSERT_EQ(s->events.size(), first + 1);
    EXPECT_EQ(s->events.back().id, 0x405);
    EXPECT_EQ(s->events.back().args[0].lVal, 102);
  }
}

// Raises three different events and reads them from both sinks. The exact total of three also
// shows that SetOrder changes the options silently; the sort event comes from OnSignalSortChanged.
TEST_F(SignalView, EventsReachEverySinkWithTheirArguments) {
  activate();
  std::vector<qx::ComPtr<EventSink>> sinks{qx::makeObject<EventSink>(E_FAIL), qx::makeObject<EventSink>()};
  for (auto& s : sinks) advise(s.get());

  EXPECT_EQ(control_->setViewSignalType(VST_WAVE), S_OK);
  EXPECT_EQ(view_->Controller().ActivePane(), view_->Controller().WavePane());
  // The event has another order than this call: 100 comes first, then the value, then 7. The value
  // goes in as 1500 rpm and comes out in Hz, 1500 / 60 = 25.
  view_->OnRunSpeedValueChanged(7, 100, 1500.0f);
  view_->Options().SetOrder(true, true, false);
  view_->OnSignalSortChanged();
  for (auto& s : sinks) {
    ASSERT_EQ(s->events.size(), 3u);
    EXPECT_EQ(s->events[0].id, 0x404);
    EXPECT_EQ(s->events[0].args[0].lVal, VST_WAVE);
    const auto& rs = s->events[1];
    EXPECT_EQ(rs.id, 0x402);
    ASSERT_EQ(rs.args.size(), 3u);
    EXPECT_EQ(rs.args[0].lVal, 100);
    EXPECT_EQ(rs.args[1].vt, VT_R4);
    EXPECT_FLOAT_EQ(rs.args[1].fltVal, 25.0f);  // 1500 x 0.016666668f in single precision
    EXPECT_EQ(rs.args[2].lVal, 7);
    const auto& sort = s->events[2];
    EXPECT_EQ(sort.args[0].ulVal, static_cast<ULONG>(SST_RUN_SPEED));
    EXPECT_EQ(sort.args[1].vt, VT_BOOL);
    // The boolean in the event is 1 and not VARIANT_TRUE, the same form that the getters answer.
    EXPECT_EQ(sort.args[1].boolVal, 1);
    EXPECT_EQ(sort.args[2].boolVal, 0);
  }
  // The same type again does nothing; the envelope spectrum is applied each time.
  EXPECT_EQ(control_->setViewSignalType(VST_WAVE), S_OK);
  EXPECT_EQ(sinks[1]->events.size(), 3u);
}

// The permission is checked twice for each command, by the query and by running it, because a
// command can reach OnCommand without a button or menu item that was disabled before.
TEST_F(SignalView, CommandsTheActionsForbidAreRefused) {
  activate();
  CSV_UIController& c = view_->Controller();
  // Starts from all twelve low bits and takes two away, so the other actions stay allowed and
  // 32822 can show that the refusal is limited to those two.
  EXPECT_EQ(control_->allowActions(0xFFF & ~(AK_PRINT | AK_SAVE)), S_OK);
  for (int command : {32830, 32831, 32832, 32833, 32834, 32835}) {
    EXPECT_FALSE(c.IsCommandAllowed(command)) << command;
    EXPECT_FALSE(c.OnCommand(command)) << command;
  }
  EXPECT_TRUE(c.IsCommandAllowed(32822));
  EXPECT_TRUE(c.OnCommand(32822));  // Wave
  EXPECT_EQ(view_->Options().signalType(), VST_WAVE);
}

TEST_F(SignalView, ViewOptionsCommandsOpenTheScreensOrThePrintersOptions) {
  activate();
  CSV_UIController& c = view_->Controller();
  // Each command runs the view options modally; the dialog shown is cancelled.
  for (int command : {32829, 32828}) {
    QString title;
    // Starts as the opposite of the expected answer, so the check below passes only if the timer's
    // handler ran and read the option while the dialog was open.
    bool printer = !(command == 32829);
    // OnCommand does not return before the dialog closes, so the answer has to come from inside
    // the dialog's own event loop. The timer is started first and polls every 5 ms until a modal
    // dialog is there, then stops and deletes itself.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
      if (auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        timer->stop();
        timer->deleteLater();
        title = dlg->windowTitle();
        // Read before the dialog is rejected, while the option still describes the dialog that is
        // open.
        printer = view_->Options().viewOptionsPrinter;
        dlg->reject();
      }
    });
    timer->start();
    EXPECT_TRUE(c.OnCommand(command)) << command;
    EXPECT_FALSE(title.isEmpty()) << command << ": no dialog";
    EXPECT_EQ(printer, command == 32829) << command;
  }
  EXPECT_EQ(control_->allowActions(0xFFF & ~AK_VIEW_PROP), S_OK);
  // No timer runs here to close a dialog, so the command has to be refused before it opens one.
  EXPECT_FALSE(c.OnCommand(32828));
}

// The first control saves its settings in shutDown and a second one loads them from the same two
// storages. The values differ from the defaults where a default is known, so a load that does
// nothing cannot pass.
TEST_F(SignalView, SettingsRoundTripThroughTheUserStorage) {
  auto user = svotest::memoryStorage();
  auto viewStorage = svotest::memoryStorage();
  ASSERT_EQ(control_->initStorage(user.get(), viewStorage.get()), S_OK);
  activate();
  EXPECT_EQ(control_->setViewSignalType(VST_WAVE), S_OK);
  EXPECT_EQ(control_->setViewUnitType(102), S_OK);  // velocity
  EXPECT_EQ(control_->setSpectrumCursorProp(0, 1, 1), S_OK);
  EXPECT_EQ(control_->setExtremumParams(0, 1, 42), S_OK);
  EXPECT_EQ(control_->setRunSpeedInHz(0), S_OK);
  EXPECT_EQ(control_->shutDown(), S_OK);

  qx::ComPtr<IZelt_SignalViewObject> other;
  ASSERT_EQ(CSignalView::create(nullptr, IID_IZelt_SignalViewObject, other.put_void()), S_OK);
  auto* second = static_cast<CSignalView*>(other.get());
  auto site = qx::makeObject<HostSite>(host_.get());
  second->SetClientSite(site.get());
  // The second control is activated before it gets the storages, so the load has to change windows
  // that already exist: the wave pane must become the active one.
  ASSERT_EQ(second->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
  ASSERT_EQ(other->initStorage(user.get(), viewStorage.get()), S_OK);
  LONG type = -1, unit = 0;
  EXPECT_EQ(other->getViewSignalType(&type), S_OK);
  EXPECT_EQ(type, VST_WAVE);
  EXPECT_EQ(second->Controller().ActivePane(), second->Controller().WavePane());
  EXPECT_EQ(other->getViewUnitType(&unit), S_OK);
  EXPECT_EQ(unit, 102);
  VARIANT_BOOL a = 9, b = 9, c = 9;
  EXPECT_EQ(other->getSpectrumCursorProp(&a, &b, &c), S_OK);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 1);
  LONG count = 0;
  EXPECT_EQ(other->getExtremumParams(&a, &b, &count), S_OK);
  EXPECT_EQ(count, 42);
  EXPECT_EQ(other->isRunSpeedInHz(&a), S_OK);
  EXPECT_EQ(a, 0);
  // TearDown looks after the fixture's own control alone, so this one is closed and unsited here,
  // while the host and the site are still there.
  second->Close(OLECLOSE_NOSAVE);
  second->SetClientSite(nullptr);
}

// The ranges are stored in the system of units they were saved in; a control that takes that
// system from the storage must not convert them once more.
TEST_F(SignalView, ImperialRangesComeBackAsStored) {
  auto user = svotest::memoryStorage();
  auto viewStorage = svotest::memoryStorage();
  ASSERT_EQ(control_->initStorage(user.get(), viewStorage.get()), S_OK);
  // The change of system converts the ranges in the options. The first one sampled goes from 3 to
  // 3 / 25.4, about 0.118; one more conversion on loading would make it about 0.0047, far outside
  // the tolerance of 1e-12.
  ASSERT_EQ(control_->setSystemOfUnits(2), S_OK);
  // Takes one limit from each of the four kinds of signal settings, so a conversion that misses
  // one kind or is done twice for it is seen.
  auto ranges = [](CSV_UIOptions& o) {
    return std::vector<double>{o.SpectrumAttr().Range(2).manualMax, o.EnvSpectrumAttr().Range(1).manualMax,
                               o.WaveAttr().Range(3).manualMax, o.CepstrumAttr().Range(1).manualMin};
  };
  const std::vector<double> saved = ranges(view_->Options());
  ASSERT_NEAR(saved[0], 3 / 25.4, 1e-12);
  EXPECT_EQ(control_->shutDown(), S_OK);

  // Neither this control nor the third is activated: the storages are read into the options
  // without a window.
  qx::ComPtr<IZelt_SignalViewObject> other;
  ASSERT_EQ(CSignalView::create(nullptr, IID_IZelt_SignalViewObject, other.put_void()), S_OK);
  auto* second = static_cast<CSignalView*>(other.get());
  ASSERT_EQ(other->initStorage(user.get(), viewStorage.get()), S_OK);
  LONG system = 0;
  EXPECT_EQ(other->getSystemOfUnits(&system), S_OK);
  EXPECT_EQ(system, 2);
  auto same = [&](const char* how) {
    const std::vector<double> got = ranges(second->Options());
    for (size_t i = 0; i < saved.size(); ++i) EXPECT_NEAR(got[i], saved[i], 1e-12) << how << " " << i;
  };
  same("initStorage");
  EXPECT_EQ(other->loadUserProp(user.get()), S_OK);  // the same system: nothing to convert
  same("loadUserProp");
  // A control still in SI that loads the imperial settings takes them as they are, too.
  qx::ComPtr<IZelt_SignalViewObject> third;
  ASSERT_EQ(CSignalView::create(nullptr, IID_IZelt_SignalViewObject, third.put_void()), S_OK);
  EXPECT_EQ(third->loadUserProp(user.get()), S_OK);
  // The third control never got setSystemOfUnits, so equal numbers here mean that the system was
  // taken from the storage together with the ranges.
  const std::vector<double> got = ranges(static_cast<CSignalView*>(third.get())->Options());
  for (size_t i = 0; i < saved.size(); ++i) EXPECT_NEAR(got[i], saved[i], 1e-12) << "third " << i;
}

// Builds a storage that can be opened but not written, so the save within shutDown must fail, and
// checks that the error comes out to the host.
TEST_F(SignalView, ShutDownAnswersAFailedSave) {
  qx::ComPtr<ILockBytes> bytes;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
  {
    // The writable storage lives in this block alone. Its release at the end closes the file in
    // memory, which can then be opened again for reading.
    qx::ComPtr<IStorage> made;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                           made.put()),
              S_OK);
  }
  qx::ComPtr<IStorage> readOnly;
  ASSERT_EQ(StgOpenStorageOnILockBytes(bytes.get(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                       readOnly.put()),
            S_OK);
  ASSERT_EQ(control_->initStorage(readOnly.get(), svotest::memoryStorage().get()), S_OK);
  EXPECT_TRUE(FAILED(control_->shutDown()));
  EXPECT_TRUE(FAILED(control_->saveUserProp(readOnly.get())));
}

// A refused drop is told by the effect and not by the result: the target answers S_OK and sets
// DROPEFFECT_NONE. A drag accepted first shows that the same target and data do work while adding
// is allowed.
TEST_F(SignalView, DropsAreRefusedWhileAddingByDragIsOff) {
  // The data target class, as an installation serves it.
  qx::ServerModule module(serverClasses(), serverInfo());
  qx::ComPtr<IUnknown> factory;
  ASSERT_EQ(module.getClassObject(CLSID_Svo_DataTarget, IID_IUnknown, factory.put_void()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(
      CoRegisterClassObject(CLSID_Svo_DataTarget, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
      S_OK);
  activate();
  // The class object is needed while the activation creates the drop target. The target exists
  // from then on, so the registration can end before the drags, and a failed check below cannot
  // leave it behind.
  CoRevokeClassObject(cookie);
  IDropTarget* target = view_->Controller().DropTarget();
  ASSERT_NE(target, nullptr);
  qx::ComPtr<IDataObject> data;
  ASSERT_EQ(CSV_DODataSource::create(nullptr, IID_IDataObject, data.put_void()), S_OK);
  // 99 is no drop effect, so an effect that the target does not write shows up in the comparison.
  DWORD effect = 99;
  EXPECT_EQ(target->DragEnter(data.get(), 0, POINTL{}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_MOVE);
  target->DragLeave();
  EXPECT_EQ(control_->allowAddDragDrop(0), S_OK);
  // Enter, over and drop are asked in the order of a real drag, with the effect reset each time,
  // so none of the three can rely on the refusal of the one before.
  for (int step = 0; step < 3; ++step) {
    effect = 99;
    const HRESULT hr = step == 0   ? target->DragEnter(data.get(), 0, POINTL{}, &effect)
                       : step == 1 ? target->DragOver(0, POINTL{}, &effect)
                                   : target->Drop(data.get(), 0, POINTL{}, &effect);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(effect, DROPEFFECT_NONE) << step;
  }
}

// The control over real host data: the dictionary and value classes and the mathematics library.
class SignalViewData : public SignalView {
 protected:
  // Made once for all tests of a suite and not for each test. A fixture derived from this one
  // inherits both functions, so its suite makes and deletes a pair of its own.
  static void SetUpTestSuite() {
    classes_ = new svotest::DictionaryClasses;
    math_ = new svotest::BuiltMath;
  }
  static void TearDownTestSuite() {
    // Deleted in the reverse order of creation.
    delete math_;
    delete classes_;
  }
  // Fills the control's tree through an update bracket and commits it.
  HRESULT commit(const std::function<void(svotest::HostTree&)>& fill) {
    qx::ComPtr<ISvo_Update> update;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns a result. The callers assert the result of Commit instead.
    EXPECT_EQ(control_->beginUpdate(update.put()), S_OK);
    qx::ComPtr<ISvo_MachineArray> data;
    EXPECT_EQ(control_->getData(data.put()), S_OK);
    svotest::HostTree tree(data.get());
    // Runs between beginUpdate and Commit, so the control takes everything that the callback adds
    // as one change.
    fill(tree);
    return update->Commit();
  }
  static inline svotest::DictionaryClasses* classes_ = nullptr;
  static inline svotest::BuiltMath* math_ = nullptr;
};

TEST_F(SignalViewData, ACommitFillsTheListAndOnlySpectraSwitchTheWaveOff) {
  activate();
  CSV_UIController& c = view_->Controller();
  // Waves are chosen while there is no data yet. The commit then brings nothing but spectra, so
  // the control itself has to go back to the spectrum type, its pane and a disabled wave button.
  EXPECT_EQ(control_->setViewSignalType(VST_WAVE), S_OK);
  ASSERT_EQ(commit([](svotest::HostTree& t) {
              t.addSpectrum(1);
              t.addSpectrum(2);
            }),
            S_OK);
  EXPECT_EQ(view_->Options().signalType(), VST_SPECTRUM);
  EXPECT_EQ(c.ActivePane(), c.SpectrumPane());
  ASSERT_NE(c.ToolBar().Action(kCmdWave), nullptr);
  EXPECT_FALSE(c.ToolBar().Action(kCmdWave)->isEnabled());
  EXPECT_EQ(c.SignalList().model()->rowCount(), 2);
  EXPECT_EQ(c.SpectrumPane()->GetPict()->GetGraphCount(), 2);
}

// Settings restored before any data name a run speed the array does not know yet; the data that
// bring it give the run-speed column its name.
TEST_F(SignalViewData, ARestoredRunSpeedIsNamedOnceTheDataBringIt) {
  activate();
  CSV_UIController& c = view_->Controller();
  ASSERT_EQ(control_->setLanguage(1033), S_OK);
  // Written straight into the user settings, as a load would leave them, and applied while the
  // array is still empty. No name can be found for 101 at this point; the commit below has to
  // bring it.
  view_->Options().UserAttr().runSpeedId = 101;
  view_->Options().UserAttr().runSpeedInHz = 1;
  EXPECT_EQ(c.ApplyUserSettings(), S_OK);
  ASSERT_EQ(commit([](svotest::HostTree& t) {
              auto w = t.addWave(1);
              svotest::HostTree::addRunSpeed(w.get(), 101, 25.0f);
            }),
            S_OK);
  EXPECT_EQ(c.SignalList().signalArray()->activeRunSpeed(), 101);
  EXPECT_EQ(c.SignalList().model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Fan, Hz");
}

TEST_F(SignalViewData, WavesKeepTheWaveButton) {
  activate();
  CSV_UIController& c = view_->Controller();
  ASSERT_EQ(commit([](svotest::HostTree& t) {
              t.addSpectrum(2);
              // A channel holds signals of one type: the wave goes into a second one.
              t.pointSettings()->put_Channels(2);
              // The index counts from 0, so 1 is the second channel, which is there since the line
              // above raised the number of channels to two.
              qx::ComPtr<ISvo_SignalArray> second;
              ASSERT_EQ(t.point->get_Signals(1, second.put()), S_OK);
              t.addWave(1, 101, 1024, 1000.0f, 2.0f, 100.0, second.get());
            }),
            S_OK);
  EXPECT_TRUE(c.ToolBar().Action(kCmdWave)->isEnabled());
  // The counterpart of the commit with spectra alone: with one wave in the data the type is
  // accepted and the wave pane shows that wave.
  EXPECT_EQ(control_->setViewSignalType(VST_WAVE), S_OK);
  EXPECT_EQ(c.ActivePane(), c.WavePane());
  EXPECT_EQ(c.WavePane()->GetPict()->GetGraphCount(), 1);
}

// The unit errors of a commit in a box of the control's language; every error shows the list anew.
TEST_F(SignalViewData, DataErrorsAreToldAndThePanesShownAnew) {
  activate();
  CSV_UIController& c = view_->Controller();
  ASSERT_EQ(commit([](svotest::HostTree& t) { t.addSpectrum(1); }), S_OK);
  struct Case {
    LANGID language;
    HRESULT code;
    std::u16string caption, text;
  } cases[] = {
      {1033, SVO_E_SYSTEM_UNITS, u"Setting the unit system", u"Signal unit is inconsistent with the system units"},
      {1033, SVO_E_UNIT_SYSTEM, u"Changing the signal array", u"Signal unit is inconsistent with the system units"},
      {1033, SVO_E_ARRAY_UNITS, u"Changing the signal array",
       u"Signal unit is inconsistent with the units of signal array"},
      {1049, SVO_E_ARRAY_UNITS, u"Изменение состава сигналов",
       u"Единицы измерения сигналов в массиве не согласованы"},
      {1033, E_FAIL, u"", u""},  // no box
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    ASSERT_EQ(control_->setLanguage(k.language), S_OK);
    // Each case commits anew, so the list has its row before the error is told. The row count
    // after ShowDataError then shows that the refill did not leave the list empty.
    ASSERT_EQ(commit([](svotest::HostTree& t) { t.addSpectrum(1); }), S_OK);
    std::u16string caption, text;
    int boxes = 0;
    // Answers in place of the modal box, which would wait for a user, and counts the calls. The
    // function refers to variables of this round of the loop, so it is removed before they go out
    // of scope.
    qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
      ++boxes;
      caption = o.caption;
      text = o.text;
      EXPECT_EQ(o.buttons, qx::ui::MessageBoxButtons::OK);
      return IDOK;
    });
    c.ShowDataError(k.code);
    qx::ui::setMessageBoxAutoAnswer({});
    // An empty caption in the table means that no box may appear, as for E_FAIL, an error without
    // a text of its own here.
    EXPECT_EQ(boxes, k.caption.empty() ? 0 : 1);
    EXPECT_EQ(caption, k.caption);
    EXPECT_EQ(text, k.text);
    EXPECT_EQ(c.SignalList().model()->rowCount(), 1);  // filled anew
  }
}

// The envelope spectrum button and the filter commands 32000.. follow the envelope filters.
TEST_F(SignalViewData, EnvelopeFiltersEnableTheButtonAndTheirCommands) {
  activate();
  CSV_UIController& c = view_->Controller();
  ASSERT_EQ(control_->setLanguage(1033), S_OK);
  ASSERT_EQ(commit([](svotest::HostTree& t) { t.addWave(1, 101, 1024); }), S_OK);
  QAction* button = c.ToolBar().Action(kCmdEnvelope);
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(c.OnCommand(32000));  // no filter: nothing shown
  EXPECT_NE(view_->Options().signalType(), VST_ENVELOP_SPECTRUM);

  // The filters are put straight into the options, which tells no window. The button and the popup
  // therefore follow only with the call of UpdateEnvelopeButton after it.
  view_->Options().WaveAttr().Envelopes() = {{GUID{0x51, 1, 1, {1}}, true, 500, 900, "E1", false},
                                             {GUID{0x52, 1, 1, {2}}, true, 100, 300, "E2", false}};
  c.UpdateEnvelopeButton();
  EXPECT_TRUE(button->isEnabled());
  ASSERT_NE(c.Menus().Popup(32773), nullptr);
  ASSERT_EQ(c.Menus().Popup(32773)->actions().size(), 2);
  // The menu keeps the order of the filters and does not sort by frequency: the second item is
  // 100-300 although 500-900 stands before it.
  EXPECT_EQ(c.Menus().Popup(32773)->actions()[1]->text(), "100-300 Hz");

  // The filter's index is the command's distance from 32000, so 32001 picks index 1, the band from
  // 100 to 300 Hz.
  EXPECT_TRUE(c.OnCommand(32001));
  EXPECT_EQ(view_->Options().signalType(), VST_ENVELOP_SPECTRUM);
  EXPECT_EQ(view_->Options().GetEnvelopeIndex(), 1);
  EXPECT_EQ(c.ActivePane(), c.SpectrumPane());
  EXPECT_TRUE(button->toolTip().contains("100-300 Hz")) << button->toolTip().toStdString();

  // Without filters a requested envelope spectrum becomes a spectrum and the button is off.
  view_->Options().WaveAttr().Envelopes().clear();
  // The pointer works both ways: it brings the type asked for and takes back the one that can be
  // shown.
  int type = VST_ENVELOP_SPECTRUM;
  c.UpdateEnvelopeButton(&type);
  EXPECT_EQ(type, VST_SPECTRUM);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(c.Menus().Popup(32773)->actions().isEmpty());
}

// Command 32834: the save parameters, the file dialog for a workbook, the file and the result box.
TEST_F(SignalViewData, TheWorkbookSaveWritesAnXlsxFile) {
  // The command passes three dialogs in turn: the save parameters, accepted by the timer, then the
  // file dialog and the result box, answered by the two functions set here. All three must be
  // ready before OnCommand, which does not return in between.
  activate();
  CSV_UIController& c = view_->Controller();
  ASSERT_EQ(commit([](svotest::HostTree& t) { t.addSpectrum(1); }), S_OK);
  ASSERT_EQ(control_->setLanguage(1033), S_OK);
  // The process id in the name keeps test runs at the same time apart. The file is removed first,
  // so what is read at the end was written by this run.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("svo_save_" + std::to_string(::getpid()) + ".xlsx");
  std::filesystem::remove(file);
  qx::ui::FileDialogOptions asked;
  qx::ui::setFileDialogAutoAnswer([&](const qx::ui::FileDialogOptions& o) -> std::optional<std::u16string> {
    asked = o;
    return file.u16string();
  });
  std::u16string caption, text;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    caption = o.caption;
    text = o.text;
    return IDOK;
  });
  auto* timer = new QTimer;  // accepts the save parameters
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      // Looks for the OK button by its dialog id and not by its text, so the language does not
      // matter.
      if (QPushButton* ok = qx::chart::DlgItem<QPushButton>(w, IDOK)) ok->click();
    }
  });
  timer->start();
  c.SpectrumPane()->resize(820, 620);
  // Paints the pane by a direct call, so the picture exists without waiting for a paint event.
  ASSERT_EQ(c.SpectrumPane()->OnPaint(), 0);
  const bool saved = c.OnCommand(32834);
  // Both functions refer to variables of this test and outlive it if left in place, so they are
  // removed before the checks.
  qx::ui::setFileDialogAutoAnswer({});
  qx::ui::setMessageBoxAutoAnswer({});
  EXPECT_TRUE(saved);
  EXPECT_EQ(asked.filter, u"Excel files .xls|*.xlsx");
  EXPECT_EQ(asked.defaultSuffix, u"xlsx");
  EXPECT_EQ(caption, u"Saving to XLS file");
  EXPECT_EQ(text, u"Data export completed successfully");
  EXPECT_EQ(view_->Options().LastXlsFile(), file.u16string());
  std::ifstream in(file, std::ios::binary);
  char magic[2] = {};
  in.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "PK");  // a zip archive, the workbook
  std::filesystem::remove(file);
}

// The cursor setters and the applied user settings reach the pane showing the signals; the other
// pane keeps the flags (its fixed flag is taken at once). The page parameters reach the page setup.
TEST_F(SignalViewData, CursorSettingsReachThePaneShowingTheSignals) {
  activate();
  CSV_UIController& c = view_->Controller();
  ASSERT_EQ(commit([](svotest::HostTree& t) { t.addSpectrum(1); }), S_OK);
  // The checks below depend on which pane shows the signals, so the type is asserted first.
  ASSERT_EQ(view_->Options().signalType(), VST_SPECTRUM);
  qx::chart::CCursor* spectrum = c.SpectrumPane()->GetCursor();
  qx::chart::CCursor* wave = c.WavePane()->GetCursor();
  // The flags are, in order, enabled, fixed and harmonics: the cursor is off, fixed, and has
  // harmonics on. The next call turns all three round, so each one is seen changing in both
  // directions.
  EXPECT_EQ(control_->setSpectrumCursorProp(0, 1, -1), S_OK);
  EXPECT_FALSE(spectrum->IsEnabled());
  EXPECT_TRUE(c.SpectrumPane()->IsCursorFixed());
  EXPECT_TRUE(spectrum->GetHarmonics());
  EXPECT_EQ(control_->setSpectrumCursorProp(1, 0, 0), S_OK);
  EXPECT_TRUE(spectrum->IsEnabled());
  EXPECT_FALSE(c.SpectrumPane()->IsCursorFixed());
  EXPECT_FALSE(spectrum->GetHarmonics());

  EXPECT_EQ(control_->setWaveCursorProp(1, 1, 1), S_OK);
  EXPECT_TRUE(c.WavePane()->IsCursorFixed());
  EXPECT_FALSE(wave->GetHarmonics());  // kept while spectra show
  VARIANT_BOOL a = 7, b = 7, d = 7;
  // The harmonics flag that the wave cursor has not taken yet is not lost: the options hold it and
  // the getter answers it.
  EXPECT_EQ(control_->getWaveCursorProp(&a, &b, &d), S_OK);
  EXPECT_EQ(d, 1);

  // Applied user settings: the cursor, and the page parameters for the page setup.
  view_->Options().UserAttr().signalType = VST_SPECTRUM;
  view_->Options().UserAttr().spectrumCursor = CursorFlags{0, 1, 1};
  view_->Options().UserAttr().page.left = 1234;
  EXPECT_EQ(c.ApplyUserSettings(), S_OK);
  EXPECT_FALSE(spectrum->IsEnabled());
  EXPECT_TRUE(spectrum->GetHarmonics());
  EXPECT_TRUE(c.SpectrumPane()->IsCursorFixed());
  EXPECT_EQ(view_->Options().GetPageSetup().margins.left, 1234);
}

// The axis types switch the spectrum pane's axes, also when applied from the user settings.
TEST_F(SignalView, AxisTypesSwitchTheSpectrumAxes) {
  // For each direction the axis set holds two axes and points to the one in use: the linear scale
  // takes the first and the logarithmic scale the second. The checks compare these pointers.
  activate();
  CSV_UIController& c = view_->Controller();
  auto* axes = c.SpectrumPane()->GetAxeSet();
  ASSERT_NE(axes, nullptr);
  ASSERT_NE(axes->GetSecondAxeX(), nullptr);
  EXPECT_EQ(axes->GetAxeX(), axes->GetFirstAxeX());
  EXPECT_EQ(control_->setSpectrumAxeXType(AXT_LOG, FAT_HZ), S_OK);
  EXPECT_EQ(axes->GetAxeX(), axes->GetSecondAxeX());
  EXPECT_EQ(control_->setSpectrumAxeYType(AXT_LOG), S_OK);
  EXPECT_EQ(axes->GetAxeY(), axes->GetSecondAxeY());  // the decibel axis
  // Goes back to the linear axis, so the switch by ApplyUserSettings at the end is a real change
  // and not what was left from the call above.
  EXPECT_EQ(control_->setSpectrumAxeXType(AXT_LINE, FAT_HZ), S_OK);
  EXPECT_EQ(axes->GetAxeX(), axes->GetFirstAxeX());
  view_->Options().CurrentSpectrumAttr().Block().xLinear = 0;
  EXPECT_EQ(c.ApplyUserSettings(), S_OK);
  EXPECT_EQ(axes->GetAxeX(), axes->GetSecondAxeX());
}

// Command 32833 saves the page as a bitmap once the picture is drawn.
TEST_F(SignalViewData, SavePictureWritesTheBitmapOfThePage) {
  activate();
  CSV_UIController& c = view_->Controller();
  ASSERT_EQ(commit([](svotest::HostTree& t) { t.addSpectrum(1); }), S_OK);
  ASSERT_EQ(control_->setLanguage(1033), S_OK);
  // Neither the timer nor the automatic answers are set yet, so a dialog opened here would leave
  // the test waiting.
  EXPECT_FALSE(c.OnCommand(32833));  // not drawn yet: nothing asked
  c.SpectrumPane()->resize(820, 620);
  ASSERT_EQ(c.SpectrumPane()->OnPaint(), 0);
  ASSERT_TRUE(c.IsPictureReady());
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("svo_pict_" + std::to_string(::getpid()) + ".bmp");
  std::filesystem::remove(file);
  qx::ui::setFileDialogAutoAnswer(
      [&](const qx::ui::FileDialogOptions&) -> std::optional<std::u16string> { return file.u16string(); });
  std::u16string text;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    text = o.text;
    return IDOK;
  });
  auto* timer = new QTimer;  // accepts the print parameters
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      if (QPushButton* ok = qx::chart::DlgItem<QPushButton>(w, IDOK)) ok->click();
    }
  });
  timer->start();
  // The print parameters come first, accepted by the timer, then the file name and the result box
  // from the functions set above.
  const bool saved = c.OnCommand(32833);
  qx::ui::setFileDialogAutoAnswer({});
  qx::ui::setMessageBoxAutoAnswer({});
  EXPECT_TRUE(saved);
  EXPECT_EQ(text, u"Data export completed successfully");
  std::ifstream in(file, std::ios::binary);
  char magic[2] = {};
  in.read(magic, 2);
  // The two letters with which a Windows bitmap file begins.
  EXPECT_EQ(std::string(magic, 2), "BM");
  std::filesystem::remove(file);
}

// The getters of several values by Invoke: typed references, VARIANTs by reference, and a
// by-value argument refused with nothing written.
TEST_F(SignalView, MultiValueGettersByInvoke) {
  qx::ComPtr<IDispatch> disp;
  ASSERT_EQ(control_->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
  // The last flag goes in as -1 and must come out of Invoke as 1, as from a direct call.
  ASSERT_EQ(control_->setSpectrumCursorProp(1, 0, -1), S_OK);
  ASSERT_EQ(control_->setExtremumParams(0, 1, 42), S_OK);
  auto byRef = [](VARIANT& v, VARIANT_BOOL* b) {
    v.vt = VT_BYREF | VT_BOOL;
    v.pboolVal = b;
  };
  {
    VARIANT_BOOL a = 7, b = 7, c = 7;
    // The array is filled from its end: the first parameter of the method belongs in args[2] and
    // the third in args[0].
    VARIANT args[3] = {};  // the last argument first
    byRef(args[2], &a);
    byRef(args[1], &b);
    byRef(args[0], &c);
    DISPPARAMS p{args, nullptr, 3, 0};
    // The result pointer is null: the values come back through the references, and the getter has
    // no other result to give.
    ASSERT_EQ(disp->Invoke(0x112, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 1);
  }
  {
    VARIANT_BOOL a = 7, b = 7;
    LONG n = 0;
    VARIANT args[3] = {};
    byRef(args[2], &a);
    byRef(args[1], &b);
    args[0].vt = VT_BYREF | VT_I4;
    args[0].plVal = &n;
    DISPPARAMS p{args, nullptr, 3, 0};
    ASSERT_EQ(disp->Invoke(0x11a, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(n, 42);
  }
  {
    // Script languages pass their variables as references to whole VARIANTs. The getter then has
    // to set the type as well as the value, so both start empty and must come back as VT_UI4.
    VARIANT scale{}, frequency{};  // script variables passed by reference
    VARIANT args[2] = {};
    args[1].vt = args[0].vt = VT_BYREF | VT_VARIANT;
    args[1].pvarVal = &scale;
    args[0].pvarVal = &frequency;
    DISPPARAMS p{args, nullptr, 2, 0};
    ASSERT_EQ(disp->Invoke(0x11c, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(scale.vt, VT_UI4);
    EXPECT_EQ(scale.ulVal, static_cast<ULONG>(AXT_LINE));
    EXPECT_EQ(frequency.vt, VT_UI4);
    EXPECT_EQ(frequency.ulVal, static_cast<ULONG>(FAT_HZ));
  }
  {
    VARIANT_BOOL show = 7;
    VARIANT args[2] = {};
    byRef(args[1], &show);
    args[0].vt = VT_I4;  // by value: nowhere to write
    args[0].lVal = 3;
    DISPPARAMS p{args, nullptr, 2, 0};
    EXPECT_EQ(disp->Invoke(0x122, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), DISP_E_TYPEMISMATCH);
    // The first argument was a good reference, but the call was refused as a whole, so it still
    // has its starting value.
    EXPECT_EQ(show, 7);
  }
}

// A drop-down button's popup below the button, left-aligned, with the active pane's cursor flags;
// the chevron's overflow menu once buttons are hidden.
TEST_F(SignalView, DropDownsAndTheChevronShowTheirMenus) {
  activate();
  CSV_UIController& c = view_->Controller();
  QMenu* shown = nullptr;
  QPoint origin;
  // Takes the place of the menu's own loop, which would wait for a choice. It notes the menu and
  // its position and returns null, as if nothing had been chosen.
  qx::chart::setPopupMenuHook([&](QMenu* m, QPoint at) -> QAction* {
    shown = m;
    origin = at;
    return nullptr;
  });
  view_->OnDropDown(32781);  // the cursor popup
  EXPECT_EQ(shown, c.Menus().Popup(32781));
  QToolBar* bar = c.ToolBar().window();
  SV_ToolButton* button = c.ToolBar().Button(32781);
  ASSERT_NE(button, nullptr);
  // The two coordinates have different sources: x is the button's left edge, y the lower edge of
  // the whole bar. Both are in screen coordinates.
  EXPECT_EQ(origin, QPoint(button->mapToGlobal(QPoint(0, 0)).x(), bar->mapToGlobal(QPoint(0, bar->height())).y()));
  // The menu works on the flags themselves through a pointer, here those of the spectrum cursor
  // because the spectrum pane is active.
  EXPECT_EQ(view_->Options().menuCursorFlags, &view_->Options().UserAttr().spectrumCursor);
  EXPECT_EQ(view_->Options().menuSignalType, VST_SPECTRUM);

  // A narrow control hides buttons: the chevron shows the overflow menu.
  shown = nullptr;
  window()->resize(260, 700);
  c.ToolBar().window()->resize(260, c.ToolBar().window()->height());
  c.ToolBar().FitButtonsToWidth();
  // Makes sure that buttons really were hidden at this width; otherwise the overflow menu would
  // have nothing to show.
  ASSERT_NE(c.ToolBar().FindHiddenButton(), 0);
  view_->OnDropDown(0);
  EXPECT_EQ(shown, c.Menus().Popup(32786));
  qx::chart::setPopupMenuHook({});
}

// A commit that replaces every signal: the panes show the new signals, never the freed ones.
TEST_F(SignalViewData, ACommitReplacingTheTreeShowsTheNewSignals) {
  activate();
  CSV_UIController& c = view_->Controller();
  ASSERT_EQ(commit([](svotest::HostTree& t) {
              t.addWave(1, 101, 1024);
              t.addWave(2, 101, 1024);
            }),
            S_OK);
  // Goes through each graph of the picture to its signal's id, so a graph left from the first
  // commit would show here. Sorted, because the test is about which signals are there and not
  // about their order.
  auto ids = [&c] {
    std::vector<LONG> v;
    qx::chart::CPict* pict = c.SpectrumPane()->GetPict();
    for (int i = 0; i < pict->GetGraphCount(); ++i)
      v.push_back(static_cast<CSV_DOSignal*>(pict->GetGraph(i)->GetDataObject())->dataId());
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(ids(), (std::vector<LONG>{1, 2}));
  ASSERT_EQ(commit([](svotest::HostTree& t) {
              // The machine is deleted and new waves are added within one bracket, so the panes go
              // from the old signals to the new ones without an empty state between.
              t.machines->DeleteAt(0);
              t.addWave(3, 101, 1024);
              t.addWave(4, 101, 1024);
              t.addWave(5, 101, 1024);
            }),
            S_OK);
  EXPECT_EQ(ids(), (std::vector<LONG>{3, 4, 5}));
  c.SpectrumPane()->resize(820, 620);
  // Painting reads the signals behind the graphs, so it is done once more after the old ones are
  // gone.
  EXPECT_EQ(c.SpectrumPane()->OnPaint(), 0);
}

// Hiding the source wave is asked for while there is no filtered one to take its place. The
// control then still answers 1 for the source, but keeps the filter flag as it was given.
TEST_F(SignalView, TheSourceWaveStaysShownWithoutFiltersToShow) {
  VARIANT_BOOL source = 9, filters = 9;
  for (VARIANT_BOOL f : {VARIANT_BOOL{0}, VARIANT_BOOL{1}}) {  // no filter is enabled
    EXPECT_EQ(control_->setWaveParams(0, f), S_OK);
    EXPECT_EQ(control_->getWaveParams(&source, &filters), S_OK);
    EXPECT_EQ(source, 1) << f;
    EXPECT_EQ(filters, f);
  }
}

TEST_F(SignalView, TheSpectrumAxisChangesWhileWavesShow) {
  activate();
  EXPECT_EQ(control_->setViewSignalType(VST_WAVE), S_OK);
  // Changes the axis of the pane that is not shown: the setting must reach the spectrum pane at
  // once and must not bring it to the front.
  EXPECT_EQ(control_->setSpectrumAxeXType(AXT_LINE, FAT_RUN_SPEED), S_OK);
  ULONG scale = 9, frequency = 9;
  EXPECT_EQ(control_->getSpectrumAxeXType(&scale, &frequency), S_OK);
  EXPECT_EQ(scale, static_cast<ULONG>(AXT_LINE));
  EXPECT_EQ(frequency, static_cast<ULONG>(FAT_RUN_SPEED));
  EXPECT_EQ(view_->Controller().SpectrumPane()->FrequencyMode(), CSpectrumView::kOrders);
  EXPECT_EQ(view_->Controller().ActivePane(), view_->Controller().WavePane());
  EXPECT_EQ(control_->setSpectrumAxeXType(AXT_LOG, 3), E_INVALIDARG);
}

TEST(SignalViewPage, LayoutOfThePage) {
  // Status bar 800 x 24, splitter 376: q = 0.5.
  SV_PageWindows w{800, 24, 376, 100, true};
  // A width of 2000 asks for a height of 0.5 x 2000 = 1000, which fits into 1500, so the full
  // width is used. The list takes 100 x 1.5625 = 156 and the status bar 24 x 1.5625 = 37, both cut
  // to whole pixels, which leaves 37 to 844 for the graph.
  SV_PageLayout l = ComputePageLayout(RECT{0, 0, 2000, 1500}, false, w);
  EXPECT_FALSE(l.hasTitle);
  EXPECT_DOUBLE_EQ(l.scale, 1.5625);
  EXPECT_EQ(l.area.top, 0);
  EXPECT_EQ(l.area.bottom, 1000);  // 0.5 x 2000
  EXPECT_EQ(l.status.bottom, 37);  // 24 x 1.5625
  EXPECT_EQ(l.list.top, 1000 - 156);
  EXPECT_EQ(l.graph.top, 37);
  EXPECT_EQ(l.graph.bottom, l.list.top);

  // A comment takes the top tenth; too little height: the width shrinks, centred.
  l = ComputePageLayout(RECT{100, 0, 2100, 1000}, true, w);
  // The title takes 1000 / 10 = 100, so the area runs from 101 to 1000 and is 899 high. The full
  // width would need 1000, so the width becomes 899 / 0.5 = 1798 and the 202 left over are split
  // evenly: the left edge is 100 + 101 = 201.
  EXPECT_TRUE(l.hasTitle);
  EXPECT_EQ(l.title.bottom, 100);
  EXPECT_EQ(l.area.top, 101);
  EXPECT_EQ(l.area.bottom, 1000);
  EXPECT_EQ(l.area.right - l.area.left, 1798);  // 899 / 0.5
  EXPECT_EQ(l.area.left, 100 + (2000 - 1798) / 2);
  EXPECT_EQ(l.title.left, l.area.left);
  EXPECT_EQ(l.title.right, l.area.right);

  // Without the list the graph band reaches the area's bottom.
  w.list = false;
  // The same page as in the first case, so the flag is the one difference: the graph no longer
  // stops at the list's top, 844.
  l = ComputePageLayout(RECT{0, 0, 2000, 1500}, false, w);
  EXPECT_FALSE(l.hasList);
  EXPECT_EQ(l.graph.bottom, l.area.bottom);

  // The shaft list and the run-speed text side by side in the status bar band, by their shares
  // of the status bar's width.
  RECT shaft{}, text{};
  PlaceStatusChildren(RECT{100, 10, 1700, 47}, 800, 200, 100, &shaft, &text);
  // The band is 1600 wide for a status bar of 800, a factor of 2. The shaft list takes 200 x 2 =
  // 400 from the left edge, the text starts one pixel further on and takes 100 x 2 = 200. Both
  // keep the band's top and bottom.
  EXPECT_EQ(shaft.left, 100);
  EXPECT_EQ(shaft.right, 500);  // 200 / 800 x 1600
  EXPECT_EQ(text.left, 501);
  EXPECT_EQ(text.right, 701);
  EXPECT_EQ(shaft.top, 10);
  EXPECT_EQ(text.bottom, 47);
  PlaceStatusChildren(RECT{0, 0, 100, 10}, 0, 200, 100, &shaft, &text);  // no status bar width
  // A width of 0 must not be divided by: both shares become 0, and what remains is the one pixel
  // between the two.
  EXPECT_EQ(shaft.right, 0);
  EXPECT_EQ(text.right, 1);
}

TEST_F(SignalView, ThePageIsDrawnAndPrintingNeedsTheGraphPanel) {
  activate();
  CSV_UIController& c = view_->Controller();
  QImage image(1000, 800, QImage::Format_RGB32);
  // A white ground, so any other colour at a point means that something was drawn there.
  image.fill(Qt::white);
  {
    // The block ends the drawing on the image before its pixels are read.
    qx::chart::ChartDC dc(&image);
    EXPECT_TRUE(c.DrawPage(&dc, RECT{0, 0, 1000, 800}, true, true));
  }
  // The frame's top edge runs along the area's top at its left.
  const SV_PageLayout l = ComputePageLayout(RECT{0, 0, 1000, 800}, false, c.PageWindows());
  EXPECT_NE(image.pixel(l.area.left, l.area.top + 1) & 0xFFFFFF, 0xFFFFFFu);
  ASSERT_NE(c.ActivePane()->GetPict(), nullptr);
  EXPECT_TRUE(c.ActivePane()->GetPict()->GetWarningsEnabled());  // back on after the page

  EXPECT_EQ(control_->showViewPanels(VP_TOOLBAR | VP_SIGNAL_LIST), S_OK);
  EXPECT_FALSE(c.Print(false));  // no dialog: the test would hang on one
}

using qx::test::pdfPages;

// Page setup (32830): the user's page parameters from the dialog; refused without printing.
TEST_F(SignalView, PageSetupTakesTheDialogsMargins) {
  activate();
  qx::report::setDefaultPrinterFunction([] { return QString(); });  // the PDF stand-in
  qx::chart::ChartDialogs d;
  int asked = 0;
  // Replaces the dialog: it counts the calls, changes the margins and returns true, as when the
  // user accepts.
  d.pageSetupDialog = [&asked](qx::chart::PageSetup& s, QWidget*) {
    ++asked;
    s.margins = {1500, 1000, 1000, 1000};
    return true;
  };
  qx::chart::setChartDialogs(d);
  EXPECT_TRUE(view_->Controller().OnCommand(32830));
  EXPECT_EQ(view_->Options().UserAttr().page.left, 1500);
  EXPECT_EQ(control_->allowActions(0xFFF & ~AK_PRINT), S_OK);
  EXPECT_FALSE(view_->Controller().OnCommand(32830));
  // Still 1 after the refused command, so the permission was checked before the dialog was asked
  // for.
  EXPECT_EQ(asked, 1);
  // The dialogs and the printer function are set for the whole process, and the dialog function
  // refers to a local variable, so both go back to their defaults here.
  qx::chart::setChartDialogs({});
  qx::report::setDefaultPrinterFunction({});
}

TEST_F(SignalView, APrintJobIsOnePage) {
  activate();
  qx::report::setDefaultPrinterFunction([] { return QString(); });  // the PDF stand-in
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      if (QPushButton* ok = qx::chart::DlgItem<QPushButton>(w, IDOK)) ok->click();
    }
  });
  timer->start();
  // Waits in its print dialog, which the timer started above accepts. With an empty printer name
  // the job goes to a PDF file named after the job, whose pages are counted below.
  const bool printed = view_->Controller().Print(false);
  qx::report::setDefaultPrinterFunction({});
  ASSERT_TRUE(printed);
  EXPECT_EQ(pdfPages(qx::chart::pdfOutputFile(QStringLiteral("SVO. Print"))), 1);
}

TEST_F(SignalViewData, TheCsvSaveWritesTheActivePanesGraphsAndReportsTheResult) {
  activate();
  CSV_UIController& c = view_->Controller();
  ASSERT_EQ(commit([](svotest::HostTree& t) { t.addSpectrum(1); }), S_OK);
  ASSERT_EQ(control_->setLanguage(1033), S_OK);
  ASSERT_TRUE(qx::setUserDefaultLocale(1033));  // "," between fields
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("svo_save_" + std::to_string(::getpid()) + ".csv");
  std::filesystem::remove(file);
  std::u16string proposed;
  qx::ui::setFileDialogAutoAnswer([&](const qx::ui::FileDialogOptions& o) -> std::optional<std::u16string> {
    proposed = o.filter;
    return file.u16string();
  });
  std::u16string caption, text;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    caption = o.caption;
    text = o.text;
    return IDOK;
  });
  auto* timer = new QTimer;  // accepts the save parameters
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      if (QPushButton* ok = qx::chart::DlgItem<QPushButton>(w, IDOK)) ok->click();
    }
  });
  timer->start();
  // Called directly and not through its command, so the permission check is left to the command
  // 32835 at the end.
  const bool saved = c.ExportCsv();
  qx::ui::setFileDialogAutoAnswer({});
  qx::ui::setMessageBoxAutoAnswer({});
  EXPECT_TRUE(saved);
  EXPECT_EQ(proposed, u"CSV files|*.csv");
  EXPECT_EQ(caption, u"Saving to CSV file");
  EXPECT_EQ(text, u"Data export completed successfully");
  // Opened as binary, because the expected text contains the line ends as the two characters CR
  // and LF.
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The title row starts with two empty fields, as do the data rows, so the numbers stand in the
  // columns to the right of the information block.
  EXPECT_NE(bytes.str().find(",,\"#\",\"F: Hz\",\"A: "), std::string::npos) << bytes.str().substr(0, 200);
  EXPECT_NE(bytes.str().find("\r\n,,1,"), std::string::npos);

  // The information block comes first, the titles after it.
  EXPECT_EQ(bytes.str().rfind("\"Comment:\",,\r\n\"Shop:\",\"Shop 3\",\r\n", 0), 0u);
  std::filesystem::remove(file);
  // The user locale holds for the process, so the next tests must find the invariant one again.
  qx::setUserDefaultLocale(0x007F);

  EXPECT_EQ(control_->allowActions(0xFFF & ~AK_SAVE), S_OK);
  EXPECT_FALSE(c.OnCommand(32835));  // refused: no dialog
}

}  // namespace

namespace {

// Shown a second time on a real X server, where the pictures are saved for a person to look at.
class ScreenshotSignalView : public SignalViewData {
 protected:
  // The pixels of strong colour in a pane (the curves; frame, grid and texts are grey or black).
  static int curvePixels(const QImage& image, const QRect& area) {
    // The distance between the strongest and the weakest channel is 0 for grey, black and white,
    // and large for a curve: pure red gives 255 - 0 = 255. The limit of 80 leaves out pale tints,
    // such as those at smoothed edges.
    return qx::test::countPixels(image, area, [](const QColor& c) {
      return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80;
    });
  }
};

TEST_F(ScreenshotSignalView, TheWaterfallOfThreeSpectra) {
  activate();
  CSV_UIController& c = view_->Controller();
  ASSERT_EQ(commit([](svotest::HostTree& t) {
              for (LONG id = 1; id <= 3; ++id) t.addSpectrum(id, 102, 400, 1000.0f * static_cast<float>(id));
            }),
            S_OK);
  ASSERT_EQ(control_->setSpectrumViewType(SVT_3D), S_OK);
  // Lets the waiting layout and paint events run before the window is taken as a picture.
  QApplication::processEvents();
  ASSERT_EQ(c.SpectrumPane()->GetPict()->GetGraphCount(), 3);
  const QImage waterfall = qx::test::screenshot(window(), QStringLiteral("SVO_Waterfall"));
  EXPECT_TRUE(qx::test::hasContent(waterfall));
  EXPECT_GT(curvePixels(waterfall, qx::test::rectIn(window(), c.SpectrumPane())), 300) << "no spectra drawn";
}

TEST_F(ScreenshotSignalView, ThreeWavesOneATile) {
  activate();
  CSV_UIController& c = view_->Controller();
  ASSERT_EQ(commit([](svotest::HostTree& t) {
              for (LONG id = 1; id <= 3; ++id) t.addWave(id, 101, 4096, 1000.0f, 2.0f, 40.0 * static_cast<double>(id));
            }),
            S_OK);
  ASSERT_EQ(control_->setViewSignalType(VST_WAVE), S_OK);
  QApplication::processEvents();
  ASSERT_EQ(c.ActivePane(), c.WavePane());
  ASSERT_EQ(c.WavePane()->GetPict()->GetGraphCount(), 3);
  const QImage tiles = qx::test::screenshot(window(), QStringLiteral("SVO_TiledWaves"));
  const QRect pane = qx::test::rectIn(window(), c.WavePane());
  EXPECT_GT(curvePixels(tiles, pane), 300) << "no waves drawn";
  // One wave a tile: curves in the top, middle and bottom thirds of the pane.
  for (int third = 0; third < 3; ++third) {
    // Multiplies before dividing, so rounding does not add up over the bands: a pane 200 high is
    // cut at 0, 66 and 133, with 66 rows counted in each.
    const QRect band(pane.left(), pane.top() + third * pane.height() / 3, pane.width(), pane.height() / 3);
    EXPECT_GT(curvePixels(tiles, band), 50) << "no wave in tile " << third;
  }
}

}  // namespace
