// The viewer control: created by CLSID and driven as its host does with a recording event sink,
// its registration, persistence and stock property, its file list, tab host and pages.
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTextDocument>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <thread>

#include "bboxcontrol.h"
#include "bboxfixture.h"
#include "bboxsink.h"
#include "qx/qt_app.h"
#include "qx/remote.h"
#include "qx/ui/messagebox.h"
#include "qxfwui/olecontainer.h"

namespace {

using namespace bbox;
using namespace bbox::test;

// Drives the viewer control from three sides: through its registration and marshalling stubs, by
// CLSID in a container as a host would, and as an object made in this binary whose list, tabs and
// pages are reached directly. Searches and loads finish asynchronously, so tests write files, open
// a machine view, pump the event loop until the sink has seen "state 0", and then look at the
// widgets. Calls follow the order Initialize, OpenMachineView, OpenPointView and close in reverse.
// Pages that log their calls show what the tab host passes on.
qx::ComPtr<IBrem2BBoxView_Machine> machineAt(const fs::path& folder, ULONG number) {
  auto m = qx::makeObject<CBrem2BBoxView_Machine>();
  m->setBBoxDataPath(qx::toUtf16(folder.string()).c_str());
  m->setMachineID(number);
  return m;
}

qx::ComPtr<IBrem2BBoxView_Point> pointOf(BYTE logic, ULONG direction, const char16_t* suffix) {
  auto p = qx::makeObject<CBrem2BBoxView_Point>();
  p->setLogicNum(logic);
  p->setDirectionID(direction);
  p->setSuffix(suffix);
  return p;
}

// Expected texts are looked up by id in the viewer's own string table, so most tests name a string
// number and not its wording.
std::string english(UINT id) { return qx::toUtf8(BBoxString(id, 1033)); }

// The test's language of the viewer, set for the fixture's life.
struct Encoding {
  // An existing value is overwritten, and the destructor removes the variable instead of restoring
  // it. A nested Encoding therefore leaves none behind, not even the fixture's.
  explicit Encoding(const char* v) { setenv("BBoxViewer.Encoding", v, 1); }
  ~Encoding() { unsetenv("BBoxViewer.Encoding"); }
};

// Adds the control's registration and a message box answer to the file fixture. The static and
// virtual set-up methods hide or override the base's, so each calls it explicitly, first when
// setting up and last when tearing down.
class BBoxControl : public BBoxFiles {
 public:
  static void SetUpTestSuite() {
    BBoxFiles::SetUpTestSuite();
    ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("Brem2BBoxView").string()}), 0);
  }
  void SetUp() override {
    BBoxFiles::SetUp();
    // A real message box would wait for a user and hang the test. The handler captures this, so
    // TearDown must remove it before the fixture is destroyed.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(qx::toUtf8(o.text));
      return IDOK;
    });
  }
  void TearDown() override {
    qx::ui::setMessageBoxAutoAnswer(nullptr);
    BBoxFiles::TearDown();
  }

  // A control made in this binary, in place active in a parent widget of the test.
  struct Direct {
    explicit Direct(const BBoxPageFactory& factory = nullptr) {
      EXPECT_EQ(CBrem2BBoxView::create(nullptr, IID_IBrem2BBoxViewMgr, mgr.put_void()), S_OK);
      // A borrowed pointer: the reference in mgr keeps the control alive. The cast is valid
      // because the object is made in this process and not reached through a proxy.
      control = static_cast<CBrem2BBoxView*>(mgr.get());
      // Set before the activation, so that pages made from then on come from the test's factory.
      control->SetPageFactory(factory);
      parent.resize(1000, 420);
      RECT r{0, 0, 1000, 420};
      EXPECT_EQ(control->DoVerb(OLEIVERB_UIACTIVATE, nullptr, nullptr, 0, &parent, &r), S_OK);
      sink = new RecordingSink;
      EXPECT_EQ(qx::ComPtr<IConnectionPoint>(&control->Events())->Advise(sink, &cookie), S_OK);
    }
    ~Direct() {
      // Unadvised first, so the sink hears nothing of the shutdown below. The Release then gives
      // up the creator's reference. mgr is the first member and so is released last, which keeps
      // control valid throughout this body.
      control->Events().Unadvise(cookie);
      sink->Release();
      control->Finalize(nullptr);
      control->Close(0);
    }
    CBBoxFileListView* List() const { return control->Window()->FileList(); }
    CBBoxTabHost* Tabs() const { return control->Window()->TabHost(); }
    // Initialize, the machine view of folder and machine 7; waits for its configuration step.
    void Open(const fs::path& folder) {
      ASSERT_EQ(mgr->Initialize(nullptr, nullptr, 1033), S_OK);
      // Returns before the search is done; its events arrive while the loop below pumps.
      ASSERT_EQ(mgr->OpenMachineView(machineAt(folder, 7).get(), nullptr), S_OK);
      // The configuration's done comes after its state.
      ASSERT_TRUE(qx::test::pumpUntil([&] {
        return sink->Count("state 0") >= 1 && !Tabs()->Page(0)->MessageLabel()->text().isEmpty();
      }));
    }
    qx::ComPtr<IBrem2BBoxViewMgr> mgr;
    CBrem2BBoxView* control = nullptr;
    QWidget parent;
    RecordingSink* sink = nullptr;
    DWORD cookie = 0;
  };

  std::vector<std::string> boxes;
  // As a member it is set before SetUp and before any control exists. Tests can then expect
  // English whatever language they pass to Initialize.
  Encoding encoding_{"1033"};
};

// Pages that record what the tab host asks of them.
class RecordingPage final : public CBBoxPage {
 public:
  RecordingPage(BBoxPageKind kind, CBBoxViewManager* m, QWidget* parent) : CBBoxPage(kind, m, parent) {}
  // Logged first and then passed to the base, so the page still behaves as a real one and the log
  // keeps the order of the calls. A point with logic number 1 and direction 2 gives "open 1/2".
  void OpenPoint(const BBoxPoint& p, const BBoxRecordConfig& c) override {
    log.push_back("open " + std::to_string(p.logicNum) + "/" + std::to_string(p.directionId));
    CBBoxPage::OpenPoint(p, c);
  }
  void ShowPageMessage(std::string text) override {
    log.push_back("message " + text);
    CBBoxPage::ShowPageMessage(text);
  }
  // Data calls stop here and do not reach the base; the log of file ids is what the tests look at.
  void AddFileData(ULONG id, BBoxTagData&) override { log.push_back("data " + std::to_string(id)); }
  int RemoveFileData(ULONG id) override {
    log.push_back("remove " + std::to_string(id));
    return 0;
  }
  std::vector<std::string> log;
};

BBoxPageFactory recordingPages() {
  return [](BBoxPageKind k, CBBoxViewManager* m, QWidget* p) { return new RecordingPage(k, m, p); };
}

// Valid only for a Direct made with recordingPages(); with the default factory the page is of
// another type and the cast would be wrong.
RecordingPage* pageOf(const BBoxControl::Direct& d, int i) { return static_cast<RecordingPage*>(d.Tabs()->Page(i)); }

// ---- the library ----

TEST_F(BBoxControl, RegistrationKeys) {
  const std::u16string control = u"CLSID\\{C9876F2C-68BD-4EA5-B4A9-9C5E8E6D0CC3}";
  struct Key {
    std::u16string path;
    const char16_t* value;
    std::u16string expected;
  };
  // A null value name reads the key's default value.
  const Key keys[] = {
      {control, nullptr, u"Brem2BBoxView Class"},
      {control + u"\\InprocServer32", u"ThreadingModel", u"Apartment"},
      {control + u"\\MiscStatus", nullptr, u"0"},
      {control + u"\\MiscStatus\\1", nullptr, u"131473"},
      {control + u"\\ProgID", nullptr, u"Brem2BBoxView.1"},
      {control + u"\\VersionIndependentProgID", nullptr, u"Brem2BBoxView"},
      {control + u"\\Version", nullptr, u"1.0"},
      {control + u"\\TypeLib", nullptr, u"{440716AF-615C-41B5-87E7-40FFB26F5FBA}"},
      {control, u"AppID", u"{D2761EB7-AB50-49B6-A3A8-66D61B5621CE}"},
      {u"CLSID\\{482EE43E-F116-41D3-BE32-DABFA02B31C5}\\InprocServer32", u"ThreadingModel", u"Both"},
      {u"CLSID\\{E4D725F4-BDDC-4B18-A8D7-A6277B309390}\\InprocServer32", u"ThreadingModel", u"Both"},
      {u"Brem2BBoxView.Brem2BBoxView_Point\\CurVer", nullptr, u"Brem2BBoxView.Brem2BBoxView_Point.1"},
      {u"AppID\\{D2761EB7-AB50-49B6-A3A8-66D61B5621CE}", nullptr, u"Brem2BBoxView"},
      {u"AppID\\Brem2BBoxView.DLL", u"AppID", u"{D2761EB7-AB50-49B6-A3A8-66D61B5621CE}"},
      // The manager interface's marshalling code.
      {u"Interface\\{32670957-07CA-413E-9BE5-B45878D9FEC3}", nullptr, u"IBrem2BBoxViewMgr"},
      {u"Interface\\{32670957-07CA-413E-9BE5-B45878D9FEC3}\\ProxyStubClsid32", nullptr,
       u"{32670957-07CA-413E-9BE5-B45878D9FEC3}"},
      {u"Interface\\{A4535C7B-0932-4A2D-9A08-6873D9C7AB86}\\ProxyStubClsid32", nullptr,
       u"{32670957-07CA-413E-9BE5-B45878D9FEC3}"},
      {u"Interface\\{6E552D8E-9DA8-4AB0-913B-DA9BB2387D5D}", nullptr, u"IBrem2BBoxView_Point"},
  };
  // EXPECT and not ASSERT, so one run names each key that differs.
  for (const Key& k : keys) EXPECT_EQ(qx::test::readClassesString(k.path, k.value), k.expected) << qx::toUtf8(k.path);
  // Just the end of the value is compared, since the part before it depends on where the library
  // is installed.
  EXPECT_NE(qx::test::readClassesString(control + u"\\ToolboxBitmap32").find(u", 102"), std::u16string::npos);
  EXPECT_TRUE(qx::test::hasClassesKey(control + u"\\Control"));

  const std::string lib = qx::test::componentPath("Brem2BBoxView").string();
  // The registration is shared by the whole suite, so it is put back at the end of this test. The
  // checks in between are EXPECTs, which do not stop the test before that.
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  EXPECT_FALSE(qx::test::hasClassesKey(control));
  EXPECT_FALSE(qx::test::hasClassesKey(u"AppID\\Brem2BBoxView.DLL"));
  EXPECT_FALSE(qx::test::hasClassesKey(u"Interface\\{32670957-07CA-413E-9BE5-B45878D9FEC3}"));
  // Unregistering may take away the library's own subkeys, but not the parent key that other
  // components share.
  EXPECT_TRUE(qx::test::hasClassesKey(u"AppID"));
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
}

// The stubs of the description interfaces, reached through the registered proxy/stub library: an
// 8-bit value above 0xFF is refused, a text in task memory travels as a text.
TEST_F(BBoxControl, StubsOfTheDescriptionInterfaces) {
  auto point = qx::makeObject<CBrem2BBoxView_Point>();
  IUnknown* object = static_cast<IBrem2BBoxView_Point*>(point.get());
  qx::remote::WireWriter args, out;
  // The 8-bit number travels as 16 bits, which lets a caller send 300. It must be refused, not cut
  // down to 300 - 256 = 44.
  args.u16(300);
  EXPECT_EQ(qx::remote::dispatchCall(object, IID_IBrem2BBoxView_Point, 1, args.data().data(), args.data().size(), out),
            RPC_E_INVALID_DATA);
  qx::remote::WireWriter seven;
  seven.u16(7);
  ASSERT_EQ(
      qx::remote::dispatchCall(object, IID_IBrem2BBoxView_Point, 1, seven.data().data(), seven.data().size(), out),
      S_OK);
  qx::remote::WireWriter logic;
  ASSERT_EQ(qx::remote::dispatchCall(object, IID_IBrem2BBoxView_Point, 0, nullptr, 0, logic), S_OK);
  // The 7 set by method 1 comes back from method 0 as two bytes, low byte first. Methods are
  // numbered from 0 after the three of IUnknown.
  EXPECT_EQ(logic.data(), (std::vector<uint8_t>{7, 0}));
  point->setSuffix(u"AB");
  qx::remote::WireWriter suffix;
  ASSERT_EQ(qx::remote::dispatchCall(object, IID_IBrem2BBoxView_Point, 4, nullptr, 0, suffix), S_OK);
  // A text is its length in characters as 32 bits, then its UTF-16 units, with no terminator: "AB"
  // takes 4 + 4 bytes.
  EXPECT_EQ(suffix.data(), (std::vector<uint8_t>{2, 0, 0, 0, 'A', 0, 'B', 0}));
  auto machine = qx::makeObject<CBrem2BBoxView_Machine>();
  qx::remote::WireWriter path;
  ASSERT_EQ(qx::remote::dispatchCall(static_cast<IBrem2BBoxView_Machine*>(machine.get()), IID_IBrem2BBoxView_Machine, 8,
                                     nullptr, 0, path),
            S_OK);
  EXPECT_EQ(path.data(), (std::vector<uint8_t>{0, 0, 0, 0}));  // "" without a path

  // The control's dual interface: Enabled at slots 4 and 5, IDispatch's own slots not remoted.
  qx::ComPtr<IBrem2BBoxView> view;
  ASSERT_EQ(CBrem2BBoxView::create(nullptr, IID_IBrem2BBoxView, view.put_void()), S_OK);
  qx::remote::WireWriter off, enabled, none;
  off.u16(0);
  ASSERT_EQ(qx::remote::dispatchCall(view.get(), IID_IBrem2BBoxView, 5, off.data().data(), off.data().size(), none),
            S_OK);
  ASSERT_EQ(qx::remote::dispatchCall(view.get(), IID_IBrem2BBoxView, 4, nullptr, 0, enabled), S_OK);
  EXPECT_EQ(enabled.data(), (std::vector<uint8_t>{0, 0}));
  // Numbers 0 to 3 belong to IDispatch itself, so 3 is out of range although the interface has
  // such a slot.
  EXPECT_EQ(qx::remote::dispatchCall(view.get(), IID_IBrem2BBoxView, 3, nullptr, 0, none),
            qx::remote::kRpcProcNumOutOfRange);
}

TEST_F(BBoxControl, CannotUnloadWhileAnObjectLives) {
  qx::ServerModule module(serverClasses(), serverInfo());
  // The first check also shows that no object of an earlier test is still counted; otherwise the
  // later answers would prove nothing.
  EXPECT_EQ(module.canUnloadNow(), S_OK);
  {
    qx::ComPtr<IBrem2BBoxView_Point> p = qx::makeObject<CBrem2BBoxView_Point>();
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
  }
  qx::ComPtr<IUnknown> control;
  ASSERT_EQ(CBrem2BBoxView::create(nullptr, IID_IUnknown, control.put_void()), S_OK);
  // The description object is gone at the end of its block, so S_FALSE here comes from the control
  // alone.
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);
  control.reset();
  EXPECT_EQ(module.canUnloadNow(), S_OK);
}

// ---- the stock property and "Contents" ----

TEST_F(BBoxControl, EnabledAndContents) {
  qx::ComPtr<IBrem2BBoxView> view;
  ASSERT_EQ(CBrem2BBoxView::create(nullptr, IID_IBrem2BBoxView, view.put_void()), S_OK);
  VARIANT_BOOL b = 0;
  EXPECT_EQ(view->get_Enabled(nullptr), E_POINTER);
  ASSERT_EQ(view->get_Enabled(&b), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);  // before the host sets it
  qx::ComPtr<IPersistStreamInit> persist;
  ASSERT_EQ(view->QueryInterface(IID_IPersistStreamInit, persist.put_void()), S_OK);
  // A new control is clean although it has a size and an Enabled value: just a change makes it
  // dirty.
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  EXPECT_EQ(view->put_Enabled(0), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK);
  ASSERT_EQ(view->get_Enabled(&b), S_OK);
  EXPECT_EQ(b, VARIANT_FALSE);
  // Any value other than 0 is taken as true and read back as VARIANT_TRUE, not as 5.
  view->put_Enabled(5);
  ASSERT_EQ(view->get_Enabled(&b), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);

  // Through IDispatch, DISPID -514.
  VARIANT result{};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(view->Invoke(-514, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);

  view->put_Enabled(VARIANT_FALSE);
  qx::ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  // TRUE asks the control to clear its dirty flag once saved, which the next line checks.
  ASSERT_EQ(persist->Save(stream.get(), TRUE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  HGLOBAL h = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream.get(), &h), S_OK);
  // Four bytes of version, four each for width and height, and two for Enabled make 14.
  ASSERT_EQ(GlobalSize(h), 14u);
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(h));
  // 0x0710, 23971 x 10054 HIMETRIC (dialog 104), Enabled 0.
  const std::vector<uint8_t> expected = {0x10, 0x07, 0, 0, 0xA3, 0x5D, 0, 0, 0x46, 0x27, 0, 0, 0, 0};
  // Low bytes come first: 0xA3, 0x5D is 0x5DA3 = 23971, and 0x46, 0x27 is 0x2746 = 10054. The
  // bytes are copied while the memory is locked, as the pointer ends with GlobalUnlock.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 14), expected);
  GlobalUnlock(h);

  // Back in a new control through a storage's "Contents".
  qx::ComPtr<IStorage> storage;
  qx::ComPtr<ILockBytes> bytesOnMemory;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytesOnMemory.put()), S_OK);
  ASSERT_EQ(StgCreateDocfileOnILockBytes(bytesOnMemory.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                         storage.put()),
            S_OK);
  // A size unlike the default, so that finding it in the other control proves it was loaded.
  SIZEL big{30000, 20000};
  qx::ComPtr<IOleObject> ole;
  ASSERT_EQ(view->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
  ole->SetExtent(DVASPECT_CONTENT, &big);
  qx::ComPtr<IPersistStorage> ps;
  ASSERT_EQ(view->QueryInterface(IID_IPersistStorage, ps.put_void()), S_OK);
  ASSERT_EQ(ps->Save(storage.get(), TRUE), S_OK);
  qx::ComPtr<IPersistStorage> other;
  ASSERT_EQ(CBrem2BBoxView::create(nullptr, IID_IPersistStorage, other.put_void()), S_OK);
  ASSERT_EQ(other->Load(storage.get()), S_OK);
  qx::ComPtr<IBrem2BBoxView> otherView;
  other->QueryInterface(IID_IBrem2BBoxView, otherView.put_void());
  otherView->get_Enabled(&b);
  EXPECT_EQ(b, VARIANT_FALSE);
  SIZEL got{};
  qx::ComPtr<IOleObject> otherOle;
  other->QueryInterface(IID_IOleObject, otherOle.put_void());
  otherOle->GetExtent(DVASPECT_CONTENT, &got);
  EXPECT_EQ(got.cx, 30000);
  EXPECT_EQ(got.cy, 20000);

  // A newer version, or a short stream, is refused.
  qx::ComPtr<IStream> newer;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, newer.put()), S_OK);
  // The first four bytes read 0x0711, one above the version the control writes.
  const uint8_t v711[14] = {0x11, 0x07, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  newer->Write(v711, 14, nullptr);
  LARGE_INTEGER zero{};
  // Writing leaves the position at the end, and a load starts from the current position.
  newer->Seek(zero, STREAM_SEEK_SET, nullptr);
  qx::ComPtr<IPersistStreamInit> otherStream;
  other->QueryInterface(IID_IPersistStreamInit, otherStream.put_void());
  EXPECT_EQ(otherStream->Load(newer.get()), E_FAIL);
  newer->Seek(zero, STREAM_SEEK_SET, nullptr);
  newer->SetSize(ULARGE_INTEGER{{10, 0}});
  EXPECT_EQ(otherStream->Load(newer.get()), E_FAIL);
}

// ---- the host's sequence ----

TEST_F(BBoxControl, HostSequenceByClsid) {
  const fs::path dir = qx::test::home() / "host";
  write(dir, "BBD-a_20050101_0000_7.zip", FileSpec{});
  write(dir, "BBD-a_20050102_0000_7.zip", FileSpec{});
  garbage(dir, "BBD-a_20060101_0000_7.zip");  // newest, unreadable

  QWidget page;
  page.resize(1000, 420);
  // The container gets the page as its parent, so the control's widgets can be found below it by
  // object name, without access to the control's class.
  auto* container = new qx::fwui::TOleContainer(&page);
  container->resize(1000, 420);
  ASSERT_EQ(container->CreateObject(CLSID_Brem2BBoxView), S_OK);
  qx::ComPtr<IBrem2BBoxViewMgr> mgr;
  qx::ComPtr<IBrem2BBoxView> view;
  ASSERT_EQ(container->QueryControl(IID_IBrem2BBoxViewMgr, mgr.put_void()), S_OK);
  ASSERT_EQ(container->QueryControl(IID_IBrem2BBoxView, view.put_void()), S_OK);

  // Out of order: the manager's codes with the control's error information.
  EXPECT_EQ(mgr->OpenMachineView(machineAt(dir, 7).get(), nullptr), BBOX_E_NOT_INITIALIZED);
  qx::ComPtr<IErrorInfo> info;
  // GetErrorInfo takes the error object away from the thread, so it is read right after the
  // failing call and before another call can replace it.
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  GUID guid{};
  info->GetGUID(&guid);
  // The failure came from the manager interface, yet the error information names the control's
  // main interface.
  EXPECT_EQ(guid, IID_IBrem2BBoxView);
  BSTR source = nullptr;
  info->GetSource(&source);
  EXPECT_EQ(std::u16string(source), u"Brem2BBoxView.1");
  // The string returned by GetSource belongs to the caller.
  SysFreeString(source);
  qx::ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(view->QueryInterface(IID_ISupportErrorInfo, support.put_void()), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IBrem2BBoxView), S_OK);

  ASSERT_EQ(mgr->Initialize(nullptr, nullptr, 1049), S_OK);  // the variable's English holds
  EXPECT_EQ(mgr->Initialize(nullptr, nullptr, 1049), BBOX_E_INITIALIZED);
  ASSERT_EQ(container->DoVerb(OLEIVERB_UIACTIVATE), S_OK);
  auto* failing = new RecordingSink(E_FAIL);  // a failing sink does not stop the next
  auto* sink = new RecordingSink;
  qx::ComPtr<IConnectionPointContainer> cpc;
  ASSERT_EQ(view->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
  qx::ComPtr<IConnectionPoint> cp;
  ASSERT_EQ(cpc->FindConnectionPoint(DIID__IBrem2BBoxViewEvents, cp.put()), S_OK);
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(cp->Advise(failing, &c1), S_OK);
  ASSERT_EQ(cp->Advise(sink, &c2), S_OK);
  EXPECT_EQ(mgr->OpenPointView(pointOf(1, 2, u"").get(), nullptr), BBOX_E_MACHINE_NOT_OPEN);

  auto* refresh = page.findChild<QPushButton*>("refresh");
  auto* list = page.findChild<CBBoxFileListView*>("files");
  auto* tabs = page.findChild<QTabBar*>();
  // Fatal, because the lines below dereference the three pointers.
  ASSERT_TRUE(refresh && list && tabs);
  EXPECT_EQ(refresh->text().toStdString(), "Refresh");
  EXPECT_EQ(tabs->tabText(0).toStdString(), "F(t)");
  EXPECT_EQ(tabs->tabText(2).toStdString(), "Phase response ");
  EXPECT_FALSE(refresh->isEnabled());

  ASSERT_EQ(mgr->OpenMachineView(machineAt(dir, 7).get(), nullptr), S_OK);
  ASSERT_TRUE(qx::test::pumpUntil([&] { return sink->Count("state 0") == 1; }));
  const std::vector<std::string> search = {"state 1",
                                           "file BBD-a_20050101_0000_7.zip",
                                           "file BBD-a_20050102_0000_7.zip",
                                           "file BBD-a_20060101_0000_7.zip",
                                           "state 2"};
  std::vector<std::string> events = sink->Events();
  ASSERT_GE(events.size(), 5u);
  std::vector<std::string> head(events.begin(), events.begin() + 5);
  // The file system gives no order for a folder's entries, so the three file events at indexes 1
  // to 3 are sorted. The states at 0 and 4 stay where they are and must match as they came.
  std::sort(head.begin() + 1, head.begin() + 4);  // the walk's order of the folder
  EXPECT_EQ(head, search);
  // The configuration: the newest first; the unreadable one gives its error.
  const std::vector<std::string> config(events.begin() + 5, events.end());
  // At least a file, its error and the final state; the files after the unreadable one may add
  // events, so the end is checked through back().
  ASSERT_GE(config.size(), 3u);
  EXPECT_EQ(config[0], "file BBD-a_20060101_0000_7.zip");
  // Just the start is compared: the text of string 117 and a space, with details after it.
  EXPECT_EQ(config[1].rfind("error " + english(117) + " ", 0), 0u) << config[1];
  EXPECT_EQ(config.back(), "state 0");
  EXPECT_EQ(failing->Events(), sink->Events());
  EXPECT_EQ(sink->bad, 0);
  EXPECT_TRUE(refresh->isEnabled());
  // The unreadable file has a row as well, and its date puts it at the top.
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(0)->text().toStdString(), "2006.01.01 00:00");
  EXPECT_EQ(list->item(2)->text().toStdString(), "2005.01.01 00:00");
  auto* label = page.findChild<QLabel*>("message");
  ASSERT_TRUE(label);
  // The page's message may be set after "state 0" was sent, so it needs a wait of its own.
  ASSERT_TRUE(qx::test::pumpUntil([&] { return !label->text().isEmpty(); }));
  EXPECT_EQ(label->text().toStdString(), english(106));

  // The point: the common page base offers nothing yet.
  ASSERT_EQ(mgr->OpenPointView(pointOf(1, 2, u"").get(), nullptr), S_OK);
  EXPECT_EQ(mgr->OpenPointView(pointOf(1, 2, u"").get(), nullptr), BBOX_E_POINT_OPEN);

  // Two marks through Space on one of two selected rows.
  list->item(1)->setSelected(true);
  list->item(2)->setSelected(true);
  // NoUpdate moves the current row without touching the selection; otherwise the two selected rows
  // would shrink to one and Space would mark a single file.
  list->setCurrentRow(1, QItemSelectionModel::NoUpdate);
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  // sendEvent delivers the key before it returns, so the marks can be checked at once.
  QApplication::sendEvent(list, &space);
  EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
  EXPECT_EQ(list->item(2)->checkState(), Qt::Checked);

  // Refresh: a new search of the same folder, the marks gone.
  sink->Clear();
  refresh->click();
  ASSERT_TRUE(qx::test::pumpUntil([&] { return sink->Count("state 0") == 1 && list->count() == 3; }));
  EXPECT_EQ(sink->Events().front(), "state 1");
  for (int r = 0; r < 3; ++r) EXPECT_EQ(list->item(r)->checkState(), Qt::Unchecked) << r;

  EXPECT_EQ(mgr->ClosePointView(nullptr), S_OK);
  // Closing twice is refused with its own code, just as opening twice was.
  EXPECT_EQ(mgr->ClosePointView(nullptr), BBOX_E_POINT_NOT_OPEN);
  EXPECT_EQ(mgr->CloseMachineView(nullptr), S_OK);
  // Closing the machine view clears the list and disables the button at once, without pumping.
  EXPECT_EQ(list->count(), 0);
  EXPECT_FALSE(refresh->isEnabled());
  EXPECT_EQ(mgr->Finalize(nullptr), S_OK);
  EXPECT_EQ(cp->Unadvise(c1), S_OK);
  EXPECT_EQ(cp->Unadvise(c2), S_OK);
  failing->Release();
  sink->Release();
  // The test's own references go before the container destroys the control, so none of them
  // outlives it.
  cp.reset();
  cpc.reset();
  support.reset();
  view.reset();
  mgr.reset();
  container->DoVerb(OLEIVERB_HIDE);
  container->DestroyObject();
}

TEST_F(BBoxControl, DataLoadingReachesTheCurrentPageAndCancelKeepsIt) {
  const fs::path dir = qx::test::makeTempDir("data");
  write(dir, "BBD-a_20050101_0000_7.zip", FileSpec{});
  write(dir, "BBD-a_20050102_0000_7.zip", FileSpec{});
  garbage(dir, "BBD-a_20040101_0000_7.zip");  // the oldest, unreadable
  Direct d(recordingPages());
  d.Open(dir);
  ASSERT_EQ(d.mgr->OpenPointView(pointOf(1, 2, u"").get(), nullptr), S_OK);
  EXPECT_EQ(pageOf(d, 0)->log.back(), "message " + english(116));  // the common base offers nothing
  CBBoxFileListView* list = d.List();
  ASSERT_EQ(list->count(), 3);
  d.sink->Clear();
  std::vector<bool> listEnabled;
  std::vector<bool> tabsBusy;
  // The hook notes the state of the widgets at the moment of each event. It runs under the sink's
  // lock, so it looks at the list and the tabs and leaves the sink alone.
  d.sink->onEvent = [&](const std::string&) {
    listEnabled.push_back(list->isEnabled());
    tabsBusy.push_back(d.Tabs()->TabCtrl()->Busy());
  };
  for (int r : {0, 1, 2}) list->item(r)->setSelected(true);
  // Without Ctrl a click on one selected row marks the whole selection, the unreadable file in row
  // 2 included.
  list->ClickCheckBox(0, false);
  // The common page base offers no parameters to choose, so the test asks for tags 1 and 2 itself.
  // The two 0xFFFF are the value that a new point's selection starts with.
  d.control->RequestTagData(1, 2, 0xFFFF, 0xFFFF, false);
  ASSERT_TRUE(qx::test::pumpUntil([&] { return d.sink->Count("state 0") >= 1 && list->isEnabled(); }));
  // Two of the three files can be read, so the current page must get two lots of data; this is
  // waited for separately from the state.
  ASSERT_TRUE(qx::test::pumpUntil([&] {
    size_t n = 0;
    for (const auto& l : pageOf(d, 0)->log) n += l.rfind("data ", 0) == 0;
    return n == 2;
  }));
  const std::vector<std::string> events = d.sink->Events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), "state 3");
  EXPECT_EQ(events.back(), "state 0");
  EXPECT_EQ(d.sink->Count("file "), 3u);
  EXPECT_EQ(d.sink->Count("error"), 1u);
  // Busy while loading, the unreadable file's error included: only the end unlocks.
  ASSERT_EQ(listEnabled.size(), events.size());
  // Stops one short of the end, since the closing "state 0" is the event at which the widgets may
  // be free again. Written as i + 1 < size() so that it cannot wrap below zero.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_FALSE(listEnabled[i]) << events[i];
    EXPECT_TRUE(tabsBusy[i]) << events[i];
  }
  EXPECT_EQ(list->item(2)->icon().pixmap(16).toImage().pixelColor(2, 8).red(), 200);  // icon 208
  EXPECT_EQ(list->InfoTip(0).toStdString(), "File: BBD-a_20050102_0000_7.zip");
  for (int i : {1, 2})
    for (const auto& l : pageOf(d, i)->log) EXPECT_NE(l.rfind("data ", 0), 0u) << i;

  // Cancel keeps the data; no event tells of it; the list and the tabs are free.
  const size_t logged = pageOf(d, 0)->log.size();
  d.sink->Clear();
  // Nothing is being loaded at this point, and Cancel must still succeed and leave the page's log
  // as it was.
  EXPECT_EQ(d.mgr->Cancel(), S_OK);
  EXPECT_TRUE(list->isEnabled());
  EXPECT_FALSE(d.Tabs()->TabCtrl()->Busy());
  EXPECT_EQ(pageOf(d, 0)->log.size(), logged);
  EXPECT_EQ(d.sink->Count("other"), 0u);
  // Unmarking takes the file's data off the current page.
  list->ClickCheckBox(1, true);
  EXPECT_EQ(pageOf(d, 0)->log.back(), "remove " + std::to_string(list->FileIdOf(1)));
}

TEST_F(BBoxControl, EmptyFolderShowsNoFilesOnEveryPage) {
  const fs::path dir = qx::test::makeTempDir("empty");
  Direct d(recordingPages());
  // A sink that unadvises itself in its first event: the others still get every event.
  auto* leaving = new RecordingSink;
  DWORD cookie = 0;
  ASSERT_EQ(d.control->Events().Advise(leaving, &cookie), S_OK);
  // The creator's reference keeps the sink alive while Unadvise drops the connection's reference
  // in the middle of the call. The test releases its own further down.
  leaving->onEvent = [&](const std::string&) { EXPECT_EQ(d.control->Events().Unadvise(cookie), S_OK); };
  d.Open(dir);
  // Without files the sequence still runs through its states, so a host waiting for "state 0" is
  // not left hanging.
  EXPECT_EQ(d.sink->Events(), (std::vector<std::string>{"state 1", "state 2", "state 0"}));
  EXPECT_EQ(leaving->Events(), (std::vector<std::string>{"state 1"}));
  leaving->Release();
  // The message goes to each of the three pages, not just to the one on show.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pageOf(d, i)->log.back(), "message " + english(118)) << i;
  // A newly shown page says the same.
  d.Tabs()->TabCtrl()->setCurrentIndex(1);
  EXPECT_EQ(d.Tabs()->CurrentTab(), 1);
  EXPECT_EQ(pageOf(d, 1)->log.back(), "message " + english(118));
}

// A file whose name reads as markup ("<b>" is a tag) is named as written in its tool tip, as Qt
// shows a tool tip (markup is read as rich text).
TEST_F(BBoxControl, TheTipNamesAFileAsWritten) {
  const fs::path dir = qx::test::makeTempDir("named");
  // The "<b>" would vanish from view if the tip were treated as rich text without escaping it.
  write(dir, "BBD-<b>_20050101_0000_7.zip", FileSpec{});
  Direct d(recordingPages());
  d.Open(dir);
  CBBoxFileListView* list = d.List();
  ASSERT_EQ(list->count(), 1);
  const QString tip = list->InfoTip(0);
  QTextDocument doc;
  doc.setHtml(tip);
  // The same decision that Qt makes for a tool tip: rich text is reduced to what a reader would
  // see, and anything else is taken literally. The test thus holds whether the tip escapes the
  // name or stays plain.
  const QString shown = Qt::mightBeRichText(tip) ? doc.toPlainText() : tip;
  EXPECT_TRUE(shown.contains(QStringLiteral("BBD-<b>_20050101_0000_7.zip"))) << shown.toStdString();
}

TEST_F(BBoxControl, RussianVariableGivesRussianTextsWhateverInitializeSays) {
  // Replaces the fixture's 1033 and must stand before Direct, so that the control is made and
  // initialized under it.
  Encoding russian("1049");
  Direct d;
  ASSERT_EQ(d.mgr->Initialize(nullptr, nullptr, 1033), S_OK);
  EXPECT_EQ(d.control->Window()->RefreshButton()->text().toStdString(), "Обновить");
}

// ---- the file list ----

// The rows of the file list's model match inserting into one sorted array, across block splits,
// with many equal times, runs of older and newer times, and after a clear; each insertion is
// announced at the row it took.
TEST(BBoxFileListModel, RowsMatchOneSortedArray) {
  CBBoxFileListModel model;
  std::vector<int> announced;
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    EXPECT_EQ(first, last);
    announced.push_back(first);
  });
  // The second round starts from the cleared model, so rows or ids left over from the first would
  // show up as wrong positions.
  for (int round = 0; round < 2; ++round) {
    std::vector<uint64_t> plain;
    announced.clear();
    // A fixed start value makes the same sequence in each run and each round, and unsigned
    // overflow wraps in a defined way.
    uint32_t x = 7;
    for (int i = 0; i < 3000; ++i) {
      x = x * 1103515245u + 12345u;
      uint64_t t = (x >> 8) % 500;                 // many ties
      // These times rise with i and lie above the random ones, which end at 499: i = 0 gives 1000
      // and i = 1000 gives 2000, above the 1199 of the run before.
      if (i % 1000 < 200) t = 1000 + uint64_t(i);  // each newer than all: the front
      else if (i % 1000 < 300) t = 0;              // the oldest: the end
      // The array runs from newest to oldest, and upper_bound lands behind equal times, so ties
      // keep the order of insertion. Inserting 5 into 9, 5, 5, 2 gives row 3.
      const auto expected = std::upper_bound(plain.begin(), plain.end(), t, std::greater<>()) - plain.begin();
      plain.insert(plain.begin() + expected, t);
      // The ids i + 1 are unique within a round, which the check of RowOf below relies on.
      ASSERT_EQ(model.Insert({t, ULONG(i + 1), true, 0, Qt::Unchecked}), int(expected)) << i;
      ASSERT_EQ(announced.back(), int(expected));
    }
    ASSERT_EQ(model.rowCount(), 3000);
    for (int r = 0; r < 3000; ++r) {
      ASSERT_EQ(model.At(r)->time, plain[size_t(r)]) << r;
      // The way back from id to row must agree with the way from row to id, in whatever block the
      // row ended up.
      EXPECT_EQ(model.RowOf(model.At(r)->fileId), r);
      EXPECT_EQ(model.data(model.index(r), Qt::DisplayRole).toString(), model.Text(*model.At(r)));
    }
    // One past the last row gives null and not an error.
    EXPECT_EQ(model.At(3000), nullptr);
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
  }
}

TEST_F(BBoxControl, FileListOrderMarksAndMenu) {
  const fs::path dir = qx::test::makeTempDir("list");
  // 33 files; two pairs with equal times (the machine number's trailing text differs).
  for (int i = 0; i < 31; ++i)
    garbage(dir, "BBD-a_2005" + std::string(i < 9 ? "010" : "01") + std::to_string(i + 1) + "_0000_7.zip");
  // The loop's names run from 20050101 to 20050131: i = 8 gives "010" + "9" and i = 9 gives "01" +
  // "10". These two files are older than the others, so they take the last rows, 31 and 32.
  garbage(dir, "BBD-b_20040101_1200_7.zip");
  garbage(dir, "BBD-c_20040101_1200_7.zip");
  Direct d(recordingPages());
  d.Open(dir);
  CBBoxFileListView* list = d.List();
  ASSERT_EQ(list->count(), 33);
  // The row text has the year first and fixed widths, so comparing texts compares times; equal
  // neighbours are allowed.
  for (int i = 1; i < list->count(); ++i) EXPECT_GE(list->item(i - 1)->text(), list->item(i)->text()) << i;
  EXPECT_EQ(list->item(0)->text().toStdString(), "2005.01.31 00:00");
  // The equal times keep the order the search found them in.
  std::vector<ULONG> found;
  // Files() holds the entries as the search found them, which makes it the reference for the order
  // of ties.
  for (const CBBoxFileEntry& e : d.control->Files())
    if (e.Path().find("_20040101_") != std::string::npos) found.push_back(e.Id());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(list->FileIdOf(31), found[0]);
  EXPECT_EQ(list->FileIdOf(32), found[1]);

  // Nothing selected: only nothing to do.
  EXPECT_EQ(list->MenuState(), BBoxMenuState{});
  // Three selected rows: a click on one checks all three; with Ctrl only the clicked one.
  for (int r : {0, 1, 2}) list->item(r)->setSelected(true);
  // The first two flags are set while the selected rows are unmarked, and the last two once they
  // are marked.
  EXPECT_EQ(list->MenuState(), (BBoxMenuState{true, true, false, false}));
  list->ClickCheckBox(1, false);
  for (int r : {0, 1, 2}) EXPECT_TRUE(list->IsChecked(r)) << r;
  EXPECT_EQ(list->MenuState(), (BBoxMenuState{false, false, true, true}));
  list->ClickCheckBox(2, true);
  EXPECT_TRUE(list->IsChecked(0));
  EXPECT_FALSE(list->IsChecked(2));
  // Space on the focused row, Ctrl up: the group again.
  list->setCurrentRow(2, QItemSelectionModel::NoUpdate);
  // Rows 0 and 1 are marked and row 2 is not. The group takes the new state of the focused row, so
  // the three end up marked; flipping each row by itself would have unmarked 0 and 1.
  list->SpaceKey(false);
  for (int r : {0, 1, 2}) EXPECT_TRUE(list->IsChecked(r)) << r;

  // Load with two selected rows leaves exactly those marked.
  list->clearSelection();
  list->item(5)->setSelected(true);
  list->item(6)->setSelected(true);
  // Load replaces the marks: rows 0 to 2 lose theirs even though they are not selected now.
  list->RunCommand(kCmdLoad);
  for (int r = 0; r < list->count(); ++r) EXPECT_EQ(list->IsChecked(r), r == 5 || r == 6) << r;
  EXPECT_EQ(list->MenuState(), (BBoxMenuState{false, false, true, true}));

  // 32 marks; the 33rd is refused with the message box of string 102, and the row stays.
  list->clearSelection();
  // Rows 5 and 6 are marked already, and asking again does not count them twice: the result is 32
  // marks, with no message box so far.
  for (int r = 0; r < 32; ++r) list->RequestCheck(r, true);
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(list->RequestCheck(32, true));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], english(102));
  EXPECT_FALSE(list->IsChecked(32));
  // Unmarking one makes room.
  EXPECT_TRUE(list->RequestCheck(3, false));
  // 31 marks were left after the line above, so this one is the 32nd and is accepted.
  EXPECT_TRUE(list->RequestCheck(32, true));
  list->RunCommand(kCmdUnloadAll);
  for (int r = 0; r < list->count(); ++r) EXPECT_FALSE(list->IsChecked(r)) << r;

  // The tip of an unreadable file; a right click outside the list opens nothing.
  const QString tip = list->InfoTip(0);
  EXPECT_TRUE(tip.startsWith("file: BBD-a_20050131_0000_7.zip\r\nError: ")) << tip.toStdString();
  EXPECT_TRUE(list->InfoTip(99).isEmpty());
  int menus = 0;
  // Takes the place of showing the menu, which would wait for a user. Returning null stands for a
  // menu closed without a choice.
  list->menuRunner = [&](QMenu* m, const QPoint&) {
    ++menus;
    EXPECT_EQ(m->actions().size(), 5);
    EXPECT_EQ(m->actions()[0]->text().toStdString(), "Add");
    EXPECT_EQ(m->actions()[4]->text().toStdString(), "Unload all");
    return nullptr;
  };
  // Ten pixels to the right of the list, in screen coordinates, as the window expects them.
  const QPoint outside = list->mapToGlobal(QPoint(list->width() + 10, 5));
  EXPECT_FALSE(d.control->Window()->ContextMenuAt(outside));
  EXPECT_TRUE(d.control->Window()->ContextMenuAt(list->mapToGlobal(QPoint(5, 5))));
  EXPECT_EQ(menus, 1);

  // The drawing after the search: the newest row first, its icon that of an unreadable file.
  d.control->Window()->resize(906, 380);
  QImage image(d.control->Window()->size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  // Paints into the image without needing the window on a screen; the resize above fixes the
  // layout first.
  d.control->Window()->render(&image);
  // The image shows the whole window, so the row's rectangle is moved from the list's coordinates
  // to the window's.
  const QRect row = list->visualItemRect(list->item(0)).translated(list->mapTo(d.control->Window(), QPoint(0, 0)));
  bool red = false;
  // Searches the first 60 pixels of the row for one clearly red pixel instead of testing a fixed
  // spot, so small shifts of the icon do not matter.
  for (int x = row.left(); x < row.left() + 60 && !red; ++x) {
    for (int y = row.top(); y <= row.bottom() && !red; ++y) {
      const QColor c = image.pixelColor(x, y);
      red = c.red() > 150 && c.green() < 60 && c.blue() < 60;
    }
  }
  EXPECT_TRUE(red) << "the status icon 208 in the first row";
}

// ---- the tab host ----

TEST_F(BBoxControl, TabHostBusyAndSelectionMemory) {
  Direct d(recordingPages());
  ASSERT_EQ(d.mgr->Initialize(nullptr, nullptr, 1033), S_OK);
  CBBoxTabHost* tabs = d.Tabs();
  // Switching without a machine view.
  tabs->TabCtrl()->setCurrentIndex(2);
  EXPECT_EQ(tabs->CurrentTab(), 2);
  // No machine view is open, so the page shown gets the same message, 106, that it has before a
  // point is opened.
  EXPECT_EQ(pageOf(d, 2)->log.back(), "message " + english(106));
  EXPECT_EQ(pageOf(d, 0)->log.back(), "message ");  // the page left behind is emptied

  // Clicks and keys are swallowed while busy.
  tabs->SetBusy(true);
  tabs->TabCtrl()->show();
  d.parent.show();
  const QPoint first = tabs->TabCtrl()->tabRect(0).center();
  // One event object is used twice: ignored while busy, and switching to the first tab after that.
  // The left key in between would move from tab 2 to tab 1 if it got through.
  QMouseEvent press(QEvent::MouseButtonPress, first, tabs->TabCtrl()->mapToGlobal(first), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tabs->TabCtrl(), &press);
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  QApplication::sendEvent(tabs->TabCtrl(), &left);
  EXPECT_EQ(tabs->CurrentTab(), 2);
  tabs->SetBusy(false);
  QApplication::sendEvent(tabs->TabCtrl(), &press);
  EXPECT_EQ(tabs->CurrentTab(), 0);

  // Data only to the current page.
  BBoxTagData data;
  // The page in front is now 0, because of the click above, so pages 1 and 2 must have nothing but
  // messages in their logs.
  tabs->AddFileData(9, data);
  tabs->RemoveFileData(9);
  EXPECT_EQ(pageOf(d, 0)->log.back(), "remove 9");
  for (int i : {1, 2})
    for (const auto& l : pageOf(d, i)->log) EXPECT_EQ(l.rfind("message", 0), 0u) << i;

  // The selection memory: A, B and back to A; a new point starts with 0xFFFF four times.
  CBBoxViewManager& m = *d.control;
  // Reads the four tags through the manager, as a page would, so the checks see what the selection
  // memory handed back.
  auto selected = [&] {
    std::array<USHORT, 4> t{};
    m.GetSelectedTags(&t[0], &t[1], &t[2], &t[3]);
    return t;
  };
  // 258 is 256 + 2, so a and b have the same low byte and would fall together if the direction
  // were cut to 8 bits.
  const BBoxPoint a{1, 2, u""}, b{1, 258, u""}, c{1, 2, u"X"};
  tabs->ShowPoint(a, {});
  EXPECT_EQ(selected(), (std::array<USHORT, 4>{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
  m.SetSelectedTags(205, 1, 0xFFFF, 0xFFFF);
  tabs->ShowMessageAll("");
  tabs->ShowPoint(b, {});  // DirectionID 258 is another point than 2
  EXPECT_EQ(selected(), (std::array<USHORT, 4>{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
  m.SetSelectedTags(206, 7, 8, 9);
  tabs->ShowMessageAll("");
  tabs->ShowPoint(c, {});  // so is another suffix
  EXPECT_EQ(selected(), (std::array<USHORT, 4>{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
  tabs->ShowMessageAll("");
  tabs->ShowPoint(a, {});
  // The tags set for a come back although b and c were shown in between, and b gets its own four
  // below.
  EXPECT_EQ(selected(), (std::array<USHORT, 4>{205, 1, 0xFFFF, 0xFFFF}));
  tabs->ShowMessageAll("");
  tabs->ShowPoint(b, {});
  EXPECT_EQ(selected(), (std::array<USHORT, 4>{206, 7, 8, 9}));
  EXPECT_EQ(pageOf(d, 0)->log.back(), "message " + english(116));
  // The first tag takes the highest 16 bits and the fourth the lowest, so four tags fit one 64-bit
  // value without overlap.
  EXPECT_EQ(CBBoxSelectionMemory::Pack({0x0102, 0x0304, 0x0506, 0x0708}), 0x0102030405060708u);
}

TEST_F(BBoxControl, PageLayoutAndSelectors) {
  Direct d;
  d.parent.show();
  d.Tabs()->TabCtrl()->setCurrentIndex(BBoxPage_Speed);
  CBBoxPage* page = d.Tabs()->Page(BBoxPage_Speed);
  ASSERT_TRUE(page->isVisible());
  page->resize(600, 300);
  page->ShowPageMessage("x");
  // The selectors take the top 30 pixels. The chart gets the remaining 270, rows 30 to 299, and
  // the message starts in the middle of them, at 30 + 135 = 165.
  EXPECT_EQ(page->ChartHost()->geometry().top(), 30);
  EXPECT_EQ(page->ChartHost()->geometry().bottom(), 299);
  EXPECT_EQ(page->MessageLabel()->geometry().top(), 30 + 270 / 2);
  // The message and the chart exclude each other: showing one hides the other.
  EXPECT_TRUE(page->MessageLabel()->isVisibleTo(page));
  EXPECT_FALSE(page->ChartHost()->isVisibleTo(page));
  QComboBox* p = page->ParameterSelector();
  // An entry with the value -1 is a placeholder and does not count as a real item, so the selector
  // stays disabled even when the page is not busy.
  p->addItem("No data", -1);
  page->SetBusy(false);
  EXPECT_FALSE(p->isEnabled());
  EXPECT_FALSE(HasRealItem(p));
  p->addItem("Tag", 7);
  EXPECT_EQ(FindSelectorItem(p, 7), 1);
  EXPECT_EQ(FindSelectorItem(p, 8), -1);
  // Busy overrides the content: the selector is disabled although it has a real item, and comes
  // back when busy ends.
  page->SetBusy(true);
  EXPECT_FALSE(p->isEnabled());
  page->SetBusy(false);
  EXPECT_TRUE(p->isEnabled());
  // This selector has no items, so the end of busy does not enable it.
  EXPECT_FALSE(page->ShaftSelector()->isEnabled());
  page->ShowView(true);
  // The speed page offers the shaft selector and the time page does not.
  EXPECT_TRUE(page->ShaftSelector()->isVisibleTo(page));
  EXPECT_FALSE(d.Tabs()->Page(BBoxPage_Time)->ShaftSelector()->isVisibleTo(d.Tabs()->Page(BBoxPage_Time)));
}

// ---- threads ----

TEST_F(BBoxControl, WorkerHooksWhileTheControlThreadRunsMenusAndTips) {
  const fs::path dir = qx::test::makeTempDir("threads");
  for (int i = 1; i <= 8; ++i) garbage(dir, "BBD-a_2005010" + std::to_string(i) + "_0000_7.zip");
  Direct d;
  CBBoxFileListView* list = d.List();
  int menus = 0;
  // The menu's own loop serves the workers' hooks meanwhile.
  list->menuRunner = [&](QMenu*, const QPoint&) {
    ++menus;
    // Runs pending events while ContextMenuAt is still on the call stack, so list changes from the
    // search can arrive in the middle of an open menu.
    QCoreApplication::processEvents();
    return nullptr;
  };
  ASSERT_EQ(d.mgr->Initialize(nullptr, nullptr, 1033), S_OK);
  // Called directly and not through Open, which would wait until the work is finished and leave
  // nothing to overlap with.
  ASSERT_EQ(d.mgr->OpenMachineView(machineAt(dir, 7).get(), nullptr), S_OK);
  const QPoint inside = list->mapToGlobal(QPoint(5, 5));
  // The bound of 200 rounds ends the loop even if the repeated restarts keep "state 0" from
  // coming.
  for (int i = 0; i < 200 && d.sink->Count("state 0") == 0; ++i) {
    d.control->Window()->ContextMenuAt(inside);
    // The count is read again at each step because the list may have changed since the last round.
    for (int r = 0; r < list->count(); ++r) list->InfoTip(r);
    ASSERT_EQ(d.control->Refresh(), S_OK);  // the workers again, while the loop goes on
  }
  // Exactly eight rows: the many restarts must neither double a file nor lose one.
  ASSERT_TRUE(qx::test::pumpUntil([&] { return d.sink->Count("state 0") >= 1 && list->count() == 8; }));
  EXPECT_GT(menus, 0);
  // Also shows that the events came on the control's thread, although the work was done by others.
  EXPECT_EQ(d.sink->bad, 0);
}

}  // namespace
