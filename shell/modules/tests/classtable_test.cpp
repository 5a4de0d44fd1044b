// The qxmodules library registered into the test's own registry: ProgIDs, the class table and
// what its factories answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/module.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxmodules/qxmodules.h"

namespace {

// One expected class. clsidText is written out separately from clsid, so the test checks the
// constant itself and not only that the registry agrees with it.
struct ModuleClass {
  const CLSID* clsid;
  const char16_t* progId;
  const char* clsidText;
};
// Both tests that loop over this table expect every row to be registered. A new row also needs a
// branch in the factory test, whose last branch accepts only the logon class.
const ModuleClass kModuleClasses[] = {
    {&CLSID_UserLogOn, u"LogOnModule1.0", "{D46456C1-FE32-11D3-BEC5-008048C39147}"},
    {&CLSID_UserCommonVisualObjects, u"CommonVisualObjectsModule1.0", "{049ACF80-0B90-11D4-BED6-008048C39147}"},
    {&CLSID_UserActionConfig, u"ActionSetup1.0", "{493B4CC2-1508-11D4-BEE4-008048C39147}"},
    {&CLSID_UserPropPages, u"PropPagesModule1.0", "{80E67088-D23B-11D3-BD65-008048C39147}"},
    {&CLSID_UserMainMenu, u"MainMenuModule1.0", "{002B23E2-CDA1-11D3-BD5F-008048C39147}"},
    {&CLSID_UserStatusBar, u"StatusBarModule1.0", "{D3516BE1-CE5D-11D3-BD61-008048C39147}"},
    {&CLSID_UserToolBar, u"ToolBarModule1.0", "{D3516BE4-CE5D-11D3-BD61-008048C39147}"},
};

// Registers the library anew for each test, so a test may unregister it without disturbing the
// next one.
class ModuleLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry entry is compared with this path later, so it has to be the absolute, resolved
    // form.
    library_ = std::filesystem::canonical(qx::test::componentPath("qxmodules")).string();
    ASSERT_EQ(qx::test::runRegsvr({"-s", library_}), 0);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  void TearDown() override { CoUninitialize(); }
  std::string library_;
};

// Follows each class from ProgID to CLSID and back through the registry, then unregisters the
// library and checks that both directions are gone.
TEST_F(ModuleLibraryTest, RegistersItsSevenClasses) {
  for (const ModuleClass& c : kModuleClasses) {
    SCOPED_TRACE(qx::toUtf8(c.progId));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK);
    EXPECT_EQ(clsid, *c.clsid);
    EXPECT_EQ(qx::guidToStringUtf8(*c.clsid), c.clsidText);
    // Built from the written text and not from the GUID, so the key has to exist in exactly this
    // form, braces included.
    const std::u16string key = u"CLSID\\" + qx::toUtf16(c.clsidText);
    EXPECT_EQ(qx::test::readClassesString(key), u"MainUserProgram");
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InProcServer32", u"ThreadingModel"), u"Both");
    // Without a value name the default value of the key is read; for InProcServer32 that is the
    // library's path.
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InProcServer32"), qx::toUtf16(library_));
    EXPECT_EQ(qx::test::readClassesString(key + u"\\ProgID"), c.progId);
    // The classes have only the versioned ProgID; no version-independent one may be registered.
    EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\VersionIndependentProgID"));
    EXPECT_EQ(qx::test::readClassesString(c.progId), u"MainUserProgram");
  }
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", library_}), 0);
  for (const ModuleClass& c : kModuleClasses) {
    CLSID clsid{};
    EXPECT_NE(CLSIDFromProgID(c.progId, &clsid), S_OK) << qx::toUtf8(c.progId);
    EXPECT_FALSE(qx::test::hasClassesKey(u"CLSID\\" + qx::toUtf16(c.clsidText)));
  }
}

// A stand-in outer object: only its identity matters, the factory must refuse it.
class OuterStub final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    // COM expects the output to be null whenever QueryInterface fails.
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The object lives on the test's stack and is never deleted through its count, so fixed numbers
  // are enough.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

// For each class the factory must first refuse an outer object and then, without one, create a
// module that answers the interfaces of its kind. Each branch ends with continue, so a class is
// checked by one branch only.
TEST_F(ModuleLibraryTest, FactoriesRefuseAggregationAndServeTheirInterfaces) {
  OuterStub outer;
  for (const ModuleClass& c : kModuleClasses) {
    SCOPED_TRACE(qx::toUtf8(c.progId));
    qx::ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(*c.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()), S_OK);
    qx::ComPtr<IUnknown> object;
    // IID_IUnknown is the one interface COM allows when aggregating, so the refusal can only be
    // about the outer object and not about the interface asked for.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, object.put_void()), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object.get(), nullptr);
    // The tool bar answers the whole set: its own interface, the item list, the panels and the
    // component.
    if (IsEqualCLSID(*c.clsid, CLSID_UserToolBar)) {
      ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUserModule, object.put_void()), S_OK);
      qx::ComPtr<IUnknown> face;
      for (const IID* iid : {&IID_IUserToolBar, &IID_IUserItemsParent, &IID_IUserPanels, &IID_IUserCreateVCLComponent})
        EXPECT_EQ(object->QueryInterface(*iid, face.put_void()), S_OK);
      continue;
    }
    // The status bar answers its own interface but not the list's; the main menu its menu.
    if (IsEqualCLSID(*c.clsid, CLSID_UserStatusBar) || IsEqualCLSID(*c.clsid, CLSID_UserMainMenu)) {
      ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUserModule, object.put_void()), S_OK);
      qx::ComPtr<IUnknown> face;
      const bool bar = IsEqualCLSID(*c.clsid, CLSID_UserStatusBar);
      EXPECT_EQ(object->QueryInterface(bar ? IID_IUserStatusBar : IID_IUserMenu, face.put_void()), S_OK);
      EXPECT_EQ(object->QueryInterface(IID_IUserCreateVCLComponent, face.put_void()), S_OK);
      // The two classes share this branch but differ here: the status bar also takes events, the
      // main menu does not.
      EXPECT_EQ(object->QueryInterface(IID_IUserEventHandler, face.put_void()), bar ? S_OK : E_NOINTERFACE);
      EXPECT_EQ(object->QueryInterface(IID_IUserItemsParent, face.put_void()), E_NOINTERFACE);
      continue;
    }
    // The property pages answer their pages' interface; the action module IUserAction alone.
    if (IsEqualCLSID(*c.clsid, CLSID_UserPropPages) || IsEqualCLSID(*c.clsid, CLSID_UserActionConfig)) {
      ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUserModule, object.put_void()), S_OK);
      qx::ComPtr<IUnknown> face;
      const bool pages = IsEqualCLSID(*c.clsid, CLSID_UserPropPages);
      EXPECT_EQ(object->QueryInterface(pages ? IID_IUserPropPages : IID_IUserAction, face.put_void()), S_OK);
      // The pages can create a component for the form; the action module cannot, so the same
      // question has opposite answers.
      EXPECT_EQ(object->QueryInterface(IID_IUserCreateVCLComponent, face.put_void()), pages ? S_OK : E_NOINTERFACE);
      continue;
    }
    // The common visual objects answer their registry and the event sink of "EXIT".
    if (IsEqualCLSID(*c.clsid, CLSID_UserCommonVisualObjects)) {
      ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUserModule, object.put_void()), S_OK);
      qx::ComPtr<IUnknown> face;
      EXPECT_EQ(object->QueryInterface(IID_IUserCommonVisualObjects, face.put_void()), S_OK);
      EXPECT_EQ(object->QueryInterface(IID_IUserEventHandler, face.put_void()), S_OK);
      // This module makes no component of its own: its objects stand on the status bar.
      EXPECT_EQ(object->QueryInterface(IID_IUserCreateVCLComponent, face.put_void()), E_NOINTERFACE);
      continue;
    }
    // The logon module: the component, its parameters and the actions' sink.
    ASSERT_TRUE(IsEqualCLSID(*c.clsid, CLSID_UserLogOn));
    // What is left must be the logon class, as asserted just above; a class added to the table
    // without its own branch stops there.
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUserModule, object.put_void()), S_OK);
    qx::ComPtr<IUnknown> face;
    for (const IID* iid : {&IID_IUserCreateVCLComponent, &IID_IUserLoadParams, &IID_IUserEventHandler})
      EXPECT_EQ(object->QueryInterface(*iid, face.put_void()), S_OK);
  }
}

TEST_F(ModuleLibraryTest, UnknownClassesAreNotAvailable) {
  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
  // Loads the library directly and calls its exports, so the answers come from its class table and
  // not from the registry lookup in CoGetClassObject.
  HMODULE lib = LoadLibraryA(library_.c_str());
  ASSERT_NE(lib, nullptr);
  auto get = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(lib, "DllGetClassObject")));
  auto canUnload = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(lib, "DllCanUnloadNow")));
  ASSERT_NE(get, nullptr);
  ASSERT_NE(canUnload, nullptr);
  // Starts as a non-null value, so the null check after the failed call shows that the function
  // cleared it.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(get(CLSID_UserButton, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);  // an item kind, no class
  EXPECT_EQ(p, nullptr);
  // The class is known, but a factory is asked for an interface that belongs to the object it
  // makes, so the error is E_NOINTERFACE and not CLASS_E_CLASSNOTAVAILABLE.
  EXPECT_EQ(get(CLSID_UserToolBar, IID_IUserModule, &p), E_NOINTERFACE);
  ASSERT_EQ(get(CLSID_UserToolBar, IID_IClassFactory, &p), S_OK);
  // The factory has to be released before DllCanUnloadNow is asked, as a factory still in use may
  // keep the library loaded.
  static_cast<IClassFactory*>(p)->Release();
  EXPECT_EQ(canUnload(), S_OK);
  // Comes last because get and canUnload point into the library and are invalid afterwards.
  FreeLibrary(lib);
}

}  // namespace
