// The orbit view control: its registration read back, creation by ProgID under an offscreen host,
// the accessors, late binding, the window's message routing, the unit messages of a load and the
// user settings saved at shut-down.
#include "orbitview.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <filesystem>

#include "ovodata.h"
#include "ovotest.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/window.h"
#include "qxcontrol/qxcontrol.h"

namespace {

using namespace ovo;
using namespace ovotest;

// Tests the control both from outside, through the class registry, late binding and its
// interfaces, and from inside, through a raw pointer to the implementation. The class below is a
// minimal host whose one working answer is the parent widget for the control's window. A control
// is therefore given its site before it is activated, and is closed and parted from the site
// before the host widget goes. Module tests check registration and constants; the fixture tests
// create the control directly, load data through its data interface and watch messages, options
// and storage streams.
class HostSite final : public qx::ComObject<HostSite, IOleClientSite, IQxControlSite> {
 public:
  explicit HostSite(QWidget* parent) : parent_(parent) {}
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOTIMPL; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return S_OK; }
  HRESULT GetParentWidget(HWND* p) override {
    *p = parent_;
    return S_OK;
  }

 private:
  // Borrowed, not owned: the site never deletes the widget, so the widget has to outlive its use
  // by the control.
  QWidget* parent_;
};

// Runs the full cycle: register, read the keys back, create through the ProgID, activate, close,
// unregister. The control lives in an inner block so that it is released before the library is
// unregistered.
TEST(OrbitViewModule, RegisteredAndCreatedByItsProgId) {
  const std::string lib = qx::test::componentPath("Zelt_OVO").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  using qx::test::readClassesString;
  const std::u16string key = u"CLSID\\{15F36700-A77E-47C2-9898-83446ED3E576}";
  EXPECT_EQ(readClassesString(key), u"Zelt_OrbitViewObject Class");
  EXPECT_EQ(readClassesString(key + u"\\ProgID"), u"Zelt_OVO.Zelt_OrbitViewObject.1");
  EXPECT_EQ(readClassesString(key + u"\\VersionIndependentProgID"), u"Zelt_OVO.Zelt_OrbitViewObject");
  EXPECT_EQ(readClassesString(u"Zelt_OVO.Zelt_OrbitViewObject\\CurVer"), u"Zelt_OVO.Zelt_OrbitViewObject.1");
  EXPECT_EQ(readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
  // The install path differs between machines, so it is read here and only used to build the
  // expected toolbox bitmap entry.
  const std::u16string path = readClassesString(key + u"\\InprocServer32");
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Programmable"));
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Control"));
  EXPECT_EQ(readClassesString(key + u"\\ToolboxBitmap32"), path + u", 102");
  EXPECT_EQ(readClassesString(key + u"\\MiscStatus"), u"0");
  // Subkey 1 is the DVASPECT_CONTENT aspect. The live control has to report the same number from
  // GetMiscStatus further down.
  EXPECT_EQ(readClassesString(key + u"\\MiscStatus\\1"), u"131473");
  EXPECT_EQ(readClassesString(key + u"\\TypeLib"), u"{58873642-D553-46AD-8723-7CF7941EAFE1}");
  EXPECT_EQ(readClassesString(key + u"\\Version"), u"1.0");
  EXPECT_EQ(readClassesString(key, u"AppID"), u"{4C1E9A2D-7B36-4F0E-9D52-3A8E61F0B7C4}");
  EXPECT_EQ(readClassesString(u"AppID\\{4C1E9A2D-7B36-4F0E-9D52-3A8E61F0B7C4}"), u"Zelt_OVO");
  EXPECT_EQ(readClassesString(u"AppID\\Zelt_OVO.DLL", u"AppID"), u"{4C1E9A2D-7B36-4F0E-9D52-3A8E61F0B7C4}");
  const std::u16string typeLib = u"TypeLib\\{58873642-D553-46AD-8723-7CF7941EAFE1}\\1.0";
  EXPECT_EQ(readClassesString(typeLib), u"Kelvora OrbitViewObject 1.0 Type Library");
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZELT_OVO.Zelt_OrbitViewObject.1", &clsid), S_OK);  // any case
  EXPECT_EQ(clsid, CLSID_Zelt_OrbitViewObject);
  {
    // Declared before the object and the site, so it is destroyed after them.
    QWidget host;
    host.resize(900, 600);
    qx::ComPtr<IOleObject> ole;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, ole.put_void()), S_OK);
    auto site = qx::makeObject<HostSite>(&host);
    // The site comes before the verb because activation needs the parent widget that the site
    // hands out.
    ASSERT_EQ(ole->SetClientSite(site.get()), S_OK);
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    // Exactly one direct child shows that activation created the control's window under the host
    // and no stray top-level widget beside it.
    EXPECT_EQ(host.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
    DWORD status = 0;
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 131473u);
    // Late binding: Data by name and DISPID 3 hands out the data interface.
    qx::ComPtr<IDispatch> disp;
    ASSERT_EQ(ole->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
    LPOLESTR name = const_cast<LPOLESTR>(u"Data");
    DISPID id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 3);
    DISPPARAMS none{};
    VARIANT result{};
    // The call passes no arguments; the interface comes back through the result variant.
    ASSERT_EQ(disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
    ASSERT_EQ(result.vt, VT_DISPATCH);
    qx::ComPtr<IOrbitVO_Data> data;
    EXPECT_EQ(result.pdispVal->QueryInterface(IID_IOrbitVO_Data, data.put_void()), S_OK);
    // The variant owns a reference to the returned object, and clearing it releases that
    // reference. The data pointer holds its own.
    VariantClear(&result);
    EXPECT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
    // Closing has to destroy the window at once, while the control object itself is still
    // referenced.
    EXPECT_TRUE(host.findChildren<QWidget*>().isEmpty());
    ole->SetClientSite(nullptr);
  }
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  EXPECT_FALSE(qx::test::hasClassesKey(key));
}

// These values are part of the control's public interface: clients store and pass them as plain
// numbers, so renumbering one would break them without a compile error here.
TEST(OrbitViewModule, TypeLibraryEnumerations) {
  EXPECT_EQ(OVP_TOOLBAR_PANEL | OVP_INFO_PANEL | OVP_GRAPH_PANEL, OVP_ALL_PANELS);
  EXPECT_EQ(OVP_ALL_PANELS, 7u);
  EXPECT_EQ(OV_OPER_LOAD_DATA, 0u);
  EXPECT_EQ(OV_OPER_REMOVE_DATA, 1u);
  const ULONG actions[] = {OV_AK_SCALE_AUTO, OV_AK_SCALE_X, OV_AK_SCALE_Y, OV_AK_CURSOR, OV_AK_LABELS,
                           OV_AK_VIEW, OV_AK_PRINT, OV_AK_SAVE, OV_AK_DATA_VIEW_PROP, OV_AK_VIEW_PROP};
  // The order of the array is the order of the bits: entry 0 is 1, OV_AK_LABELS at index 4 is 16,
  // and OV_AK_VIEW_PROP at index 9 is 512.
  for (ULONG i = 0; i < 10; ++i) EXPECT_EQ(actions[i], 1u << i);
  EXPECT_EQ(LABEL_VALUE, 1u);
  EXPECT_EQ(LABEL_ARGUMENT, 2u);
  EXPECT_EQ(CURSOR_TYPE1, 0u);
  EXPECT_EQ(CURSOR_TYPE2, 1u);
  EXPECT_EQ(OV_BTS_NONE, 0u);
  EXPECT_EQ(OV_BTS_RIGHT, 1u);
  EXPECT_EQ(OV_BTS_BOTTOM, 2u);
  EXPECT_EQ(OV_WIDTH_IN_ROTATION, 0u);
  EXPECT_EQ(OV_WIDTH_IN_SEC, 1u);
  EXPECT_EQ(OV_RANGE_FROM_TO, 2u);
  EXPECT_EQ(EN_CALC_NOTATION_Si, 1);
  EXPECT_EQ(EN_CALC_NOTATION_Fps, 2);
}

// Gives each test a fresh control on its own host widget, not yet activated. Tests that need a
// window call activate() themselves, which lets the others check behaviour without one.
class OrbitView : public ::testing::Test {
 protected:
  // Both objects are built once and shared by the tests of the suite. The canonical call throws if
  // the math component does not exist, so a missing build output stops the suite here.
  static void SetUpTestSuite() {
    classes_ = new DictionaryClasses;
    math_ = new qx::dao::ZeltMath(std::filesystem::canonical(qx::test::componentPath("ZeltDict_Math")));
  }
  static void TearDownTestSuite() {
    delete math_;
    delete classes_;
  }
  void SetUp() override {
    // Installed before the control is created and withdrawn after it is released, so the control
    // does not outlive the math object's installation.
    useMathForTesting(math_);
    host_ = std::make_unique<QWidget>();
    host_->resize(900, 600);
    ASSERT_EQ(COrbitView::create(nullptr, IID_IZelt_OrbitViewObject, control_.put_void()), S_OK);
    // A plain pointer without a reference of its own; control_ keeps the object alive.
    view_ = static_cast<COrbitView*>(control_.get());
    site_ = qx::makeObject<HostSite>(host_.get());
    ASSERT_EQ(view_->SetClientSite(site_.get()), S_OK);
  }
  // The order matters. The message box hook goes first because a test's hook may refer to that
  // test's locals. The window is closed while its parent exists, the raw pointer is cleared before
  // the last fixture reference is dropped, and only then is the host deleted.
  void TearDown() override {
    qx::ui::setMessageBoxAutoAnswer({});
    view_->Close(OLECLOSE_NOSAVE);
    view_->SetClientSite(nullptr);
    view_ = nullptr;
    control_ = nullptr;
    host_.reset();
    useMathForTesting(nullptr);
  }
  void activate() { ASSERT_EQ(view_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK); }
  // Starts from null because the result of GetWindow is not checked.
  QWidget* window() {
    HWND w = nullptr;
    view_->GetWindow(&w);
    return w;
  }
  // Goes through the public data interface as a host would. The built object and its dispatch
  // pointer are temporaries that live until Load returns. The check is EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  HRESULT load(const OrbitSpec& s) {
    qx::ComPtr<IOrbitVO_Data> data;
    EXPECT_EQ(control_->Data(data.put()), S_OK);
    return data->Load(dispatchOf(build(s).get()).get());
  }

  static DictionaryClasses* classes_;
  static qx::dao::ZeltMath* math_;
  std::unique_ptr<QWidget> host_;
  qx::ComPtr<IZelt_OrbitViewObject> control_;
  COrbitView* view_ = nullptr;
  qx::ComPtr<HostSite> site_;
};
DictionaryClasses* OrbitView::classes_ = nullptr;
qx::dao::ZeltMath* OrbitView::math_ = nullptr;

TEST_F(OrbitView, AccessorsBeforeTheirObjectsExist) {
  EXPECT_EQ(control_->Init(nullptr), E_INVALIDARG);
  EXPECT_EQ(control_->Configuration(nullptr), E_INVALIDARG);
  EXPECT_EQ(control_->Data(nullptr), E_INVALIDARG);
  EXPECT_EQ(control_->Storage(nullptr), E_INVALIDARG);
  EXPECT_EQ(control_->ViewProp(nullptr), E_INVALIDARG);
  EXPECT_EQ(control_->UserProp(nullptr), E_INVALIDARG);
  // The view properties are there before a window; a second holder is refused while one is open.
  qx::ComPtr<IOrbitVO_ViewProp> viewProp;
  EXPECT_EQ(control_->ViewProp(viewProp.put()), S_OK);
  EXPECT_TRUE(viewProp);
  // A non-null dummy, never dereferenced: it shows that the refusal writes null to the output
  // instead of leaving it untouched.
  IOrbitVO_ViewProp* second = reinterpret_cast<IOrbitVO_ViewProp*>(0x1);
  EXPECT_EQ(control_->ViewProp(&second), static_cast<HRESULT>(0x80001013u));
  EXPECT_EQ(second, nullptr);
  viewProp = nullptr;
  IOrbitVO_Action* action = nullptr;
  EXPECT_EQ(control_->Action(&action), E_NOTIMPL);
  // Null gets the same answer as a valid pointer, unlike the accessors above, which report
  // E_INVALIDARG.
  EXPECT_EQ(control_->Action(nullptr), E_NOTIMPL);
  // The event interface's connection point; the control fires nothing.
  {
    qx::ComPtr<IConnectionPoint> cp;
    EXPECT_EQ(view_->FindConnectionPoint(DIID__IZelt_OrbitViewObjectEvents, cp.put()), S_OK);
    EXPECT_TRUE(cp);
    // An interface that is not an event source has no connection point.
    qx::ComPtr<IConnectionPoint> none;
    EXPECT_EQ(view_->FindConnectionPoint(IID_IOrbitVO_Data, none.put()), CONNECT_E_NOCONNECTION);
  }
  // Show and Hide before the window exists.
  EXPECT_EQ(control_->Show(), S_OK);
  EXPECT_EQ(control_->Hide(), S_OK);
  // The data interface is one object that survives the host's release.
  qx::ComPtr<IOrbitVO_Data> a, b;
  ASSERT_EQ(control_->Data(a.put()), S_OK);
  // Drops only the host's reference; the next request must still succeed.
  a.reset();
  ASSERT_EQ(control_->Data(b.put()), S_OK);
  EXPECT_EQ(b->Load(nullptr), S_FALSE);  // nothing to show
  // After the control is gone the host's data object answers E_NOTIMPL.
  TearDown();
  // The host's reference keeps the data object alive after the control is released, so the object
  // has to notice that its control is gone.
  EXPECT_EQ(b->Remove(), E_NOTIMPL);
  // The framework calls TearDown again after the test, and that dereferences view_, so a live
  // control has to be put back.
  SetUp();
}

TEST_F(OrbitView, WindowRoutesItsMessages) {
  activate();
  QWidget* w = window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->parentWidget(), host_.get());
  EXPECT_TRUE(view_->HasDropTarget());  // dropping data onto the orbit pane is allowed by default
  QWidget* orbit = view_->UI().OrbitPane();
  ASSERT_NE(orbit, nullptr);
  EXPECT_TRUE(orbit->acceptDrops());
  EXPECT_EQ(view_->Options().GetOwnerWindow(), w);
  EXPECT_EQ(control_->Hide(), S_OK);
  EXPECT_FALSE(w->isVisible());
  // The sinks record where each command ends up. Of the seven ids sent, 0x800A and 0x8011 reach
  // the tool button sink, 0x801D and 0x8045 the command sink, and 0x8012, 0x801C and 0x8046
  // neither, yet each send returns 0.
  std::vector<UINT> tools, commands;
  view_->CommandSinks().toolButton = [&](UINT id) { tools.push_back(id); };
  view_->CommandSinks().command = [&](UINT id) { commands.push_back(id); };
  EXPECT_EQ(SendMessageW(w, WM_GETDLGCODE, 0, 0), 1);
  for (UINT id : {0x800Au, 0x8011u, 0x8012u, 0x801Cu, 0x801Du, 0x8045u, 0x8046u})
    EXPECT_EQ(SendMessageW(w, WM_COMMAND, id, 0), 0) << std::hex << id;
  // The high word 1 marks an accelerator and the low word is still the id, which accounts for the
  // second 0x8011 in the expected list.
  SendMessageW(w, WM_COMMAND, (1u << 16) | 0x8011u, 0);  // an accelerator in the range still dispatches
  EXPECT_EQ(tools, (std::vector<UINT>{0x800A, 0x8011, 0x8011}));
  EXPECT_EQ(commands, (std::vector<UINT>{0x801D, 0x8045}));
  // Registering the same string gives the same message number throughout the session, so the test
  // gets the control's private messages by name. The new unit travels in the last parameter.
  const UINT changeUnit = RegisterWindowMessageW(u"CHANGE_Y_UNIT");
  EXPECT_EQ(SendMessageW(w, changeUnit, 0, 2), 0);
  EXPECT_EQ(view_->Options().OrbitUnit(), 2);
  // An unknown unit is ignored without an error: the message still returns 0 and the unit stays 2.
  EXPECT_EQ(SendMessageW(w, changeUnit, 0, 7), 0);  // no such unit group
  EXPECT_EQ(view_->Options().OrbitUnit(), 2);
  // "DELETE_SIGNAL" removes the data (none loaded: nothing to remove, still 0).
  const UINT deleteSignal = RegisterWindowMessageW(u"DELETE_SIGNAL");
  EXPECT_EQ(SendMessageW(w, deleteSignal, 0, 0), 0);
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  EXPECT_EQ(view_->DataController()->Pair().WavesWithData(), 2);
  EXPECT_EQ(view_->DataController()->Pair().selectedTacho, 7);  // the first run speed
  // The same message as before the load, now with two waves to remove; the return value is 0 in
  // both cases, so the wave count is what proves the removal.
  EXPECT_EQ(SendMessageW(w, deleteSignal, 0, 0), 0);
  EXPECT_EQ(view_->DataController()->Pair().WavesWithData(), 0);
  EXPECT_EQ(SendMessageW(w, RegisterWindowMessageW(u"REFRESH_VIEW"), 0, 0), 0);
  // The drop target goes with the window.
  EXPECT_EQ(view_->SetDropTarget(false), S_OK);
  EXPECT_FALSE(orbit->acceptDrops());
  EXPECT_EQ(view_->SetDropTarget(true), S_OK);
  EXPECT_TRUE(orbit->acceptDrops());
}

TEST_F(OrbitView, UnitMessagesOfALoad) {
  std::vector<std::u16string> boxes;
  // Replaces the real box, which would block the test. It records caption and text joined by a bar
  // and answers with button 1.
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o.caption + u"|" + o.text);
    return 1;
  });
  // Fixes the language so that the box text can be compared literally.
  view_->Options().SetLanguage(1033);
  // Without a window nothing is shown.
  OrbitSpec mils;
  mils.unit = 113;
  EXPECT_EQ(load(mils), OVO_E_UNIT);
  EXPECT_TRUE(boxes.empty());
  activate();
  // The same load as before the window existed: the error code is unchanged, and only the box is
  // new.
  EXPECT_EQ(load(mils), OVO_E_UNIT);
  // Stops the test here if no box was recorded, since the next line reads the first entry.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"Changing the signal array|Signal unit is inconsistent with the system units");
  OrbitSpec one;
  one.channels = 1;
  EXPECT_EQ(load(one), OVO_E_CHANNELS);
  EXPECT_EQ(boxes.size(), 1u);  // returned to the host only
}

TEST_F(OrbitView, ShutDownSavesUserSettingsOnlyIntoTheHeldStorage) {
  // With no storage held there is nowhere to save to, and shutting down still succeeds.
  EXPECT_EQ(control_->ShutDown(), S_OK);
  auto stg = memoryStorage();
  view_->Options().UserAttr().valueC = 777;
  EXPECT_EQ(view_->Options().SetStorages(stg.get(), nullptr), S_FALSE);  // nothing there yet: 1
  // Changed after the storage was attached, so finding 778 rather than 777 shows that shut-down
  // writes the current value.
  view_->Options().UserAttr().valueC = 778;
  EXPECT_EQ(control_->ShutDown(), S_OK);
  const Bytes user = streamBytes(stg.get(), u"UserAttr");
  ASSERT_EQ(user.size(), 48u);
  // The value is stored low byte first at offset 40: 778 is 0x030A, so the bytes are 0x0A and
  // 0x03, and 10 + 3 * 256 gives 778.
  EXPECT_EQ(user[40] | (user[41] << 8), 778);
  // Only the size of this stream is checked, not its content.
  EXPECT_EQ(streamBytes(stg.get(), u"WaveAttr").size(), 334u);
}

}  // namespace
